// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "serial/ports/SystemFiles.h"

#include <QSerialPort>
#include <QString>

namespace serial {

// Why opening the device `devicePath` (links resolved) failed and what to do about it, as the
// end of "Cannot open COM2 (/dev/ttyUSB0): ...". QSerialPort reports a held lock, a device
// held exclusively, a refused open and a name too long for a lock file all as
// PermissionError; the device's node and access bits tell them apart:
// - no such device: the names in /dev/serial/by-id that do exist;
// - permission denied: the device's owner, group and mode, whether an ACL lets others use
//   it, and whether the user is in the group in this login, only in the group database (then
//   a new login is what is missing) or not at all (then how to join it);
// - in use: the programs that have it, by name and process id, from its lock file and from
//   what /proc lets this user read; for ModemManager, how to keep it away from the device.
QString openFailureReason(QSerialPort::SerialPortError error, const QString &devicePath,
                          const QString &systemText, const SystemFiles &files = {});

} // namespace serial
