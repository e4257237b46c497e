// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "serial/ports/SystemFiles.h"

#include <QString>

namespace serial {

// This program's hold on a device node, taken before the device is opened for use and kept for
// as long as it is, so that a line has one owner.
//
// Taking it honours every hold another running program has, before anything is written to the
// device: a lock file in /run/lock or /var/lock naming a process that runs (in any form,
// whatever its age), flock(2) on the device (picocom, tio), and TIOCEXCL (ModemManager, another
// Qt program), which root would otherwise pass unasked. A lock file naming a process that has
// ended is removed, so that the device can be taken.
//
// What it holds then: a descriptor of its own on the device with flock(2) on it, which picocom
// and tio look for. QSerialPort, opening the device after it, adds its lock file (QLockFile's
// form, whose first line is the process id, as lockdev and minicom read it) and TIOCEXCL. The
// device sees one open: its modem lines are raised by the first open and dropped by the last
// close, which is this descriptor's, so a board that resets on DTR is reset once.
//
// The descriptor is opened for reading only: a watch for another program letting the device go
// waits for a close of the device opened for writing (NameWatch), and a try of this program's
// that finds the device still held must not look like one.
class DeviceClaim {
public:
    // Takes `node` (links resolved). Throws DeviceOpenError saying why it cannot be taken: held
    // by another program (named, with its process id, where this user may see it), missing, or
    // not this user's to open.
    explicit DeviceClaim(const QString &node, const SystemFiles &files = {});
    ~DeviceClaim();
    DeviceClaim(const DeviceClaim &) = delete;
    DeviceClaim &operator=(const DeviceClaim &) = delete;

    // The descriptor, for watching the device's hang-up; it stays this object's.
    int descriptor() const { return m_fd; }

private:
    int m_fd = -1;
};

} // namespace serial
