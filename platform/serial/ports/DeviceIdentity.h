// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "SystemFiles.h"

#include <QString>

namespace serial {

// Which device a name leads to, as far as the system can tell one device from another: what
// decides whether a device that appears under the name of one that went away is the same one.
//
// A USB device is known by its vendor and product ids, its serial number and the interface the
// port belongs to, as DeviceFacts reads them; one without a serial number also by the USB
// socket it is in, since two such adapters cannot otherwise be told apart. Any other device under
// /dev/serial/by-id or /dev/serial/by-path is known by that name, which udev makes from what
// it knows of the device; anything else by its path.
//
// A pseudo-terminal is never the same device again once it has gone: the kernel gives its
// number to the next terminal opened, another program's. A name that is the pseudo-terminal
// itself never leads to it again; a link to one leads to the device meant once the link itself
// is made anew (a new link, or a new target), as whoever made it makes it again for the
// device's successor, and not while it is untouched.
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
    QString node;                // where the name led, links resolved; "" when it led nowhere
    bool pseudoTerminal = false; // the node is a pseudo-terminal's (/dev/pts/N)
    // The links the name went through, each as the file it was (its place, its inode and its
    // target); "" when the name is the node itself.
    QString links;

    // What `name` leads to now. A name that leads nowhere is known by the name alone.
    static DeviceIdentity of(const QString &name, const SystemFiles &files = {});

    // Whether `other`, read under the same name later, is this device.
    bool isSame(const DeviceIdentity &other) const;
    // A pseudo-terminal named as itself: nothing that appears under its name is it.
    bool canNeverReturn() const { return pseudoTerminal && links.isEmpty(); }

    // For messages: "USB 0403:6001, serial number A50285BI, interface 00", or the name.
    QString description() const;
};

} // namespace serial
