// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DeviceFacts.h"

struct udev;
struct udev_device;

namespace serial {

// DeviceFacts as udev keeps them, read through libudev: the node and the links in /dev/serial
// (DEVNAME, DEVLINKS), and of a USB device the vendor and product ids and the interface
// (ID_VENDOR_ID, ID_MODEL_ID, ID_USB_INTERFACE_NUM) from udev's database; the devices above
// the tty, their drivers and the device's own strings through libudev's view of sysfs. udev's
// encoded strings are not taken for the latter: ID_VENDOR_ENC and ID_MODEL_ENC hold the
// numeric id where the device gives no string and stop at 255 bytes, and ID_SERIAL_SHORT has
// its blanks replaced and is left out where the number holds a comma or a byte outside
// ASCII, so by them the strings would no longer be the device's own.
//
// A device udev has not processed yet (it was just added, and udev's rules are still running
// for it) has no entry in the database; until it does, it is read from sysfs as SysfsFacts
// reads it, whose facts are the kernel's and there from the start.
class UdevFacts {
public:
    UdevFacts();
    ~UdevFacts();
    UdevFacts(const UdevFacts &) = delete;
    UdevFacts &operator=(const UdevFacts &) = delete;

    // The tty `name`, or nothing when the kernel has none by that name.
    std::optional<DeviceFacts> device(const QString &name) const;
    // Every tty with a device behind it, in no particular order.
    QList<DeviceFacts> devices() const;

private:
    DeviceFacts read(udev_device *tty) const;

    udev *m_udev = nullptr;
};

} // namespace serial
