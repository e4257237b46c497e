// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "SystemFiles.h"

#include <QString>

namespace serial {

// Which device a name leads to, as far as the system can tell one device from another: what
// decides whether a device that appears under the name of one that went away is the same one.
//
// A USB device is known by its vendor and product ids, its serial number and the interface the
// port belongs to, read from sysfs; one without a serial number also by the USB socket it is in,
// since two such adapters cannot otherwise be told apart. Any other device under
// /dev/serial/by-id or /dev/serial/by-path is known by that name, which udev makes from what
// it knows of the device; anything else by its path.
struct DeviceIdentity {
    enum class Kind { Usb, StableName, Path };

    Kind kind = Kind::Path;
    QString name; // the name as given, "/dev/serial/by-id/usb-..."
    QString vendor;
    QString product;
    QString serialNumber;
    QString interface; // the USB interface's number, "00"
    QString socket;    // the USB device's place on the bus, "1-3"; kept without a serial number
    // The name led to a device of the kernel's tty class (not a pseudo-terminal), which the
    // kernel's device events tell of.
    bool kernelDevice = false;

    // What `name` leads to now. A name that leads nowhere is known by the name alone.
    static DeviceIdentity of(const QString &name, const SystemFiles &files = {});

    // Whether `other`, read under the same name later, is this device.
    bool isSame(const DeviceIdentity &other) const;

    // For messages: "USB 0403:6001, serial number A50285BI, interface 00", or the name.
    QString description() const;
};

} // namespace serial
