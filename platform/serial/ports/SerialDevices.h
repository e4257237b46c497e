// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "SystemFiles.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace serial {

// A serial device on this machine as the listing shows it, from what DeviceFacts reads of it.
struct SerialDevice {
    QString name;        // the kernel's: "ttyUSB0"
    QString node;        // its node as the system names it: "/dev/ttyUSB0"
    QStringList byId;    // its names under /dev/serial/by-id
    QStringList byPath;  // and under /dev/serial/by-path
    QString driver;      // "ftdi_sio", "cdc_acm", "serial8250"
    QString usbId;       // vendor:product, "0403:6001"; "" when not on USB
    QString maker;       // the device's own strings, where it has them
    QString description; // the product's name, or the kind of UART of a built-in port
    QString serialNumber;

    // The name that stays the same while the device does: by id, else by path, else the node.
    QString stableName() const;
};

// Every serial device on the machine, ordered by name (ttyS2 before ttyS10). Ports of a
// built-in UART driver with no UART behind them (the kernel lists ttyS0 to ttyS31 whatever
// the machine has) are left out. Read from what the system says of them alone: no device is
// opened.
QList<SerialDevice> serialDevices(const SystemFiles &files = {});

// The names in /dev/serial/by-id, as the system names them, ordered.
QStringList serialNamesById(const SystemFiles &files = {});

} // namespace serial
