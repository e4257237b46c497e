// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QSerialPort>
#include <QString>

#include <chrono>

namespace serial {

// The line parameters written as "baud,parity,data,stop", for example "9600,N,8,1".
struct LineSettings {
    qint32 baudRate = 9600;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;

    // Strict: exactly four comma-separated fields, no blanks; baud a positive decimal
    // integer (standard or custom rate), parity one of N, E, O, M, S in either case, data
    // bits 5 to 8, stop bits 1 or 2. Throws automation::Error naming the offending field and
    // its value.
    static LineSettings parse(const QString &text);

    // The settings written back in the form parse() reads, parity as a capital letter.
    QString toString() const;

    // How long `bytes` take on the line: each a start bit, the data bits, the parity bit if
    // any and the stop bits, at the baud rate; rounded up to whole milliseconds.
    std::chrono::milliseconds timeOnLine(qint64 bytes) const;

    bool operator==(const LineSettings &) const = default;
};

} // namespace serial
