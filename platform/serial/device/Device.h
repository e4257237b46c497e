// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "serial/LineSettings.h"

#include <QSerialPort>
#include <QString>

// What the control needs to know about the device behind a port number.
namespace serial {

// Name of the environment variable that maps port n to a device: "COM2" for 2.
QString portVariable(int portNumber);

// The device of port n: the path in the environment variable COM<n> when it is set and not
// empty, else /dev/ttyS<n-1>.
QString devicePathForPort(int portNumber);

// Why opening `devicePath` failed, as the end of "Cannot open COM2 (/dev/ttyUSB0): ...".
// QSerialPort reports a held lock, a device held exclusively, a refused open and a name too
// long for a lock file all as PermissionError; looking the name up tells a missing device or
// an impossible name, and the device's access bits a permission problem from a busy device.
QString openFailureReason(QSerialPort::SerialPortError error, const QString &devicePath,
                          const QString &systemText);

// True when the line behind the open descriptor has the parity, data bits and stop bits of
// `settings`.
bool lineFramingIs(int fd, const LineSettings &settings);

// True when the open descriptor's device was disconnected: poll() reports a hang-up or an
// error on it, or asking for its modem lines fails with EIO.
bool deviceDisconnected(int fd);

} // namespace serial
