// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CommConstants.h"
#include "LineSettings.h"
#include "ModemLineWatcher.h"
#include "NetworkLine.h"
#include "automation/Control.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSerialPort>

namespace serial {

// The serial communications control: properties by dispatch id (see CommConstants.h), one
// event (OnComm) whose code the program reads from CommEvent. Built on QSerialPort and the
// event loop of the thread it lives in; every event is delivered from that loop, one at a
// time, never from inside get() or put().
//
// A port whose COM<n> names a line on another machine (rfc2217:// or tcp://) goes through a
// NetworkLine instead of QSerialPort, behind the same properties, events and errors.
//
// The receive buffer is QSerialPort's read buffer limited to InBufferSize: what does not fit
// stays queued in the device until the program takes data. InData hands out text decoded
// from UTF-8, never ending inside a character. When the device goes away, the bytes already
// received stay readable until the program closes the port.
//
// An empty OutData write is accepted and raises no Send event, since nothing goes to the
// device. While the port is closed, InData reads as "" and InBufferCount as 0.
//
// Closing the port, or destroying the control while it is open, first lets what was written
// go out, for as long as it needs at the line's speed and a margin (see drainBeforeClose).
//
// On devices that have modem lines, each change of CTS, DSR or CD and each ring raises its
// event (ModemLineWatcher); several at once come in the order CTS, DSR, CD, ring.
class CommControl : public QObject, public automation::Control {
    Q_OBJECT

public:
    explicit CommControl(QObject *parent = nullptr);
    ~CommControl() override;

    automation::Variant get(automation::DispId property) override;
    void put(automation::DispId property, const automation::Variant &value) override;
    // The saved-state block holds nothing the defaults do not already give, so its content is
    // not read; any block, including a short or garbled one, starts the control fresh.
    void load(QByteArrayView savedState) override;
    void initNew() override;
    void advise(EventSink sink) override;
    bool invisibleAtRuntime() const override { return true; }

private:
    void setPortOpen(bool open);
    void openPort();
    void closePort();
    void setCommPort(qint16 port);
    void setInBufferSize(qint16 size);
    void setOutBufferSize(qint16 size);
    void setRThreshold(qint16 threshold);
    void setSettings(const QString &text);
    void emptyReceiveBuffer();
    void send(const QByteArray &bytes);
    QString takeText();

    qint64 waitingCount() const;
    QByteArray peekWaiting(qint64 count);
    void dropWaiting(qint64 count);
    bool receiveDue() const;
    // Hands the settings to QSerialPort, which applies them at once while open. Returns why
    // the device refused them, or "" when it took them.
    QString setLineSettings(const LineSettings &settings);

    void onReadyRead();
    void onBytesWritten();
    void onPortError(QSerialPort::SerialPortError error);
    void releaseDisconnectedDevice();
    void onModemLinesChanged(ModemLineWatcher::Lines lines);
    void onModemLinesDisconnected();
    void onNetworkDisconnected();

    void raise(qint16 code);
    void scheduleDelivery();
    void deliverNext();

    QString portName() const;
    QString portLabel() const;

    QSerialPort m_port;
    ModemLineWatcher m_modemLineWatcher;
    NetworkLine m_network;
    EventSink m_sink;

    qint16 m_commPort = defaults::CommPort;
    qint16 m_inBufferSize = defaults::InBufferSize;
    qint16 m_outBufferSize = defaults::OutBufferSize;
    qint16 m_inputLen = defaults::InputLen;
    qint16 m_rThreshold = defaults::RThreshold;
    LineSettings m_settings = LineSettings::parse(QString::fromLatin1(defaults::Settings));
    bool m_eofEnable = false;

    bool m_open = false;         // as the program sees it: true from opening until it closes
    bool m_disconnected = false; // open, but the device was disconnected and has been released
    bool m_remote = false;       // open on m_network rather than m_port
    QString m_device;            // the device path or network address in use while open
    QByteArray m_leftover;       // received bytes kept from a disconnected device
    qint64 m_scanned = 0;        // waiting bytes already searched for the EOF character

    qint16 m_commEvent = 0;
    QList<qint16> m_pending; // event codes to deliver, each at most once
    bool m_deliveryScheduled = false;
    bool m_delivering = false;
};

} // namespace serial
