// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Traffic.h"
#include "automation/Control.h"
#include "serial/CommConstants.h"
#include "serial/CommInterface.h"
#include "serial/capture/Capture.h"
#include "serial/line/Line.h"
#include "serial/line/LineSettings.h"
#include "serial/line/PortAddress.h"
#include "serial/ports/DeviceIdentity.h"

#include <QByteArray>
#include <QList>
#include <QObject>

#include <deque>
#include <memory>

namespace serial {

class ReturnWatch;

// How a CommControl deals with what is outside the program's properties.
struct CommOptions {
    // Whether a line that went away while open is opened again when it returns, or stays
    // disconnected until the program closes the port.
    bool reconnect = true;
    // Where a device's identity is read from.
    SystemFiles files;
};

// The serial communications control: properties by dispatch id (see CommInterface.h), one
// event (OnComm) whose code the program reads from CommEvent. Every event is delivered from
// the event loop of the thread the control lives in, one at a time, never from inside get()
// or put().
//
// While open, the port is a Line: a device on this machine (DeviceLine), or a line on another
// one when COM<n> names it with rfc2217:// or tcp:// (NetworkLine). Properties, events and
// errors are the same for both.
//
// The receive buffer is the line's, limited to InBufferSize: what does not fit stays queued
// where it came from until the program takes data. InData hands out text decoded from UTF-8,
// never ending inside a character. When the line is disconnected, the bytes already received
// stay readable until the program closes the port.
//
// An empty OutData write is accepted and raises no Send event, since nothing goes to the
// device. While the port is closed, InData reads as "" and InBufferCount as 0.
//
// Closing the port, or destroying the control while it is open, first lets what was written
// go out, within a bound.
//
// The capture it is given gets every byte read and written, each line event, an open record
// when the port opens (and, after a "reconnected" event, when it opens again on a line that
// came back) and a settings record when its line takes other settings while open. The traffic
// it is given hears of every write, and of every read of InData with the bytes it took and when
// the first of them came.
//
// While the port is open, a device or a server that goes away is closed at once (a device node
// still held would make the kernel give the returning device another name) and waited for
// (ReturnWatch). When it is back, the port is opened on it again with the settings, buffer
// sizes and thresholds it had, and what waited in the receive buffer stays there, ahead of
// what the line brings after. A device is opened again only if it is the one that went
// (DeviceIdentity); one held by another program is left to it and tried again when it is let
// go. Sends while it is away are refused; closing the port ends the wait. The host is told
// when the wait starts (OnAway) and ends (OnAwayEnded), so that the window can show it.
//
// Events are delivered in the order they were raised. Each change of CTS, DSR or CD and each
// ring raises its event, also two changes of one line between two looks at it; several at once
// come in the order CTS, DSR, CD, ring. The other events say how things stand (data waits,
// everything written has gone out, an EOF character came, the device went): one of them raised
// again while it still waits to be delivered goes once, in its later place.
class CommControl : public QObject, public automation::Control {
    Q_OBJECT

public:
    // Records what passes on its line in `capture`, and tells `traffic` of it; each outlives the
    // control, and either may be missing.
    explicit CommControl(Capture *capture = nullptr, Traffic *traffic = nullptr,
                         CommOptions options = {}, QObject *parent = nullptr);
    ~CommControl() override;

    automation::Variant get(automation::DispId property) override;
    void put(automation::DispId property, const automation::Variant &value) override;
    // The saved-state block holds nothing the defaults do not already give, so its content is
    // not read; any block, including a short or garbled one, starts the control fresh.
    void load(QByteArrayView savedState) override;
    void initNew() override;
    void advise(EventSink sink) override;
    bool invisibleAtRuntime() const override { return true; }

protected:
    bool event(QEvent *event) override;

private:
    // Marks a property call for as long as it lasts: no event is delivered inside one, also
    // when a line runs the event loop in it while it waits for the far end.
    class Call {
    public:
        explicit Call(CommControl &control);
        ~Call();
        Call(const Call &) = delete;
        Call &operator=(const Call &) = delete;

    private:
        CommControl &m_control;
    };

    void setPortOpen(bool open);
    void openPort();
    void closePort();
    // Makes `line` the open port's and listens to it.
    void attach(std::unique_ptr<Line> line);
    // The line went away: waits for it to come back (ReturnWatch).
    void awaitReturn();
    // Opens the line again if it is back and the device there is the one that went.
    void tryReopen();
    // What the device at the port's name is now: "" when it is the one that went, else why it
    // is not taken.
    QString refusalOfDeviceThere();
    void setCommPort(qint16 port);
    void setInBufferSize(qint16 size);
    void setOutBufferSize(qint16 size);
    void setRThreshold(qint16 threshold);
    void setSettings(const QString &text);
    // The settings as the capture writes them: "9600,n,8,1".
    QString capturedSettings() const;
    void emptyReceiveBuffer();
    void send(const QByteArray &bytes);
    QString takeText();

    qint64 waitingCount() const;
    QByteArray peekWaiting(qint64 count);
    void dropWaiting(qint64 count);
    bool receiveDue() const;

    // The one step for bytes new in the receive buffer: they go to the capture and are searched
    // for the EOF character, and a receive event is raised once enough wait.
    void onReadyRead();
    void onLineDisconnected();
    void onModemLinesChanged(ModemChanges changes);

    // Raises `code`, `count` times over for a modem line's changes.
    void raise(qint16 code, quint32 count = 1);
    void queueEvent(qint16 code, quint32 count);
    void removePending(qint16 code);
    void scheduleDelivery();
    void deliverNext();

    // "COM2"; while open, m_address.label() names the device too.
    QString portName() const;

    // Shared, so that a delivery holds the sink it calls without copying the function: the
    // handler may replace the sink or destroy the control.
    std::shared_ptr<const EventSink> m_sink;

    qint16 m_commPort = defaults::CommPort;
    qint16 m_inBufferSize = defaults::InBufferSize;
    qint16 m_outBufferSize = defaults::OutBufferSize;
    qint16 m_inputLen = defaults::InputLen;
    qint16 m_rThreshold = defaults::RThreshold;
    LineSettings m_settings = LineSettings::parse(QString::fromLatin1(defaults::Settings));
    bool m_eofEnable = false;

    std::unique_ptr<Line> m_line; // the open port; PortOpen reads true while there is one
    PortAddress m_address;        // what the open port is: a device or a line elsewhere
    CommOptions m_options;
    DeviceIdentity m_identity;             // the open port's device, as it was opened
    std::unique_ptr<ReturnWatch> m_return; // while the open port's line is away
    QString m_otherReported;               // the other device last said to be at its name
    bool m_reopenQueued = false;
    bool m_lineLost = false; // the open port's line said it was disconnected
    bool m_away = false;     // waited for, and the host told so (OnAway)
    // Received on a line that went away and not taken yet: ahead of what its successor brings.
    QByteArray m_kept;
    qint64 m_seen = 0; // waiting bytes the capture and the EOF search have had
    Capture::Port m_capture;
    Traffic *m_traffic;
    // With a traffic to tell: when the waiting bytes the capture has had came, oldest first,
    // as runs of bytes that came together; they hold m_seen bytes in all.
    struct Arrival {
        qint64 count = 0;
        TrafficTime at;
    };
    std::deque<Arrival> m_arrivals;

    qint16 m_commEvent = 0;
    struct PendingEvent {
        qint16 code = 0;
        quint32 count = 1; // a modem line's changes in a row; 1 for the other events
    };
    QList<PendingEvent> m_pending; // to deliver, in the order raised
    bool m_deliveryScheduled = false;
    bool m_delivering = false;
    int m_calls = 0; // property calls under way (Call)
};

} // namespace serial
