// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ModemLineWatcher.h"
#include "automation/Error.h"
#include "serial/line/Line.h"

#include <QSerialPort>

namespace serial {

// The device could not be opened at all (rather than opened and then refusing the settings).
class DeviceOpenError : public automation::Error {
public:
    using Error::Error;
};

// A serial device on this machine, through QSerialPort, taken for itself while open.
//
// Received bytes wait in QSerialPort's read buffer, limited to the receive limit. A device
// that is disconnected is released at once (Qt would report it on every turn of the loop);
// the bytes already received stay readable. Modem lines are watched on devices that have
// them (ModemLineWatcher). Destroying the line lets what was written go out first, for as
// long as it needs at the line's speed and a margin (drainBeforeClose).
class DeviceLine final : public Line {
    Q_OBJECT

public:
    // Opens `path` with `settings`; `label` names it in messages ("COM2 (/dev/ttyUSB0)").
    // Throws DeviceOpenError with the reason when the device cannot be opened, and
    // automation::Error when it does not take the settings.
    DeviceLine(const QString &path, const LineSettings &settings, qint64 receiveLimit,
               const QString &label);
    ~DeviceLine() override;

    bool isDisconnected() const override { return m_disconnected; }
    void setSettings(const LineSettings &settings) override;

    qint64 bytesAvailable() const override;
    QByteArray peek(qint64 count) override;
    void skip(qint64 count) override;
    void clearReceived() override;
    void setReceiveLimit(qint64 limit) override;

    qint64 bytesToWrite() const override;
    void write(QByteArrayView bytes) override;

private:
    // Hands the settings to QSerialPort, which applies them at once while open. Returns why
    // the device refused them, or "" when it took them.
    QString apply(const LineSettings &settings);

    void onPortReadyRead();
    // allWritten() after a write, as soon as the port has handed the last byte written to the
    // system.
    void reportAllWritten();
    void onPortError(QSerialPort::SerialPortError error);
    void onModemLinesDisconnected();
    void release();

    QSerialPort m_port;
    ModemLineWatcher m_modemLines;
    LineSettings m_settings;
    qint64 m_limit = 0;
    QString m_label;
    bool m_disconnected = false;
    bool m_allWrittenOwed = false; // written since allWritten() was last emitted
    QByteArray m_leftover;         // received bytes kept from a disconnected device
};

} // namespace serial
