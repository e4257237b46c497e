// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CaptureWriter.h"
#include "serial/CommConstants.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

namespace serial {

// A record on disk of everything that passes on the program's serial lines: one line of UTF-8
// per record, "<time> <kind> <payload>", the time in RFC 3339 local time with microseconds and
// the UTC offset. The kinds: "open" (port, device or address, settings), "settings" (port,
// settings: they changed while the port was open), "close", "tx" and "rx" (the bytes), "event"
// (cts, dsr, cd, ring, eof, disconnected, reconnected). Every payload is escaped as
// escapeCaptured() does, so that no name and no byte from the line can forge a record.
//
// The program's start-up owns it and hands it to the controls. Each control feeds it through a
// Port of its own, on the thread they both live in; the time is taken there and everything else
// (formatting, writing) is done by a CaptureWriter thread, so that neither a slow disk nor a
// pipe nobody empties holds up a receive event. What was recorded is in the file within
// captureWriteDelay, sooner once captureBatchBytes wait, and at once after a close record and
// after stop(). A file that cannot be written (a full disk, a pipe whose reader has gone) or
// does not keep up (more than captureWaitingLimit waiting) stops the capture and is reported
// once through failed(); nothing else is affected.
class Capture : public QObject {
    Q_OBJECT

public:
    class Port;

    Capture();
    // Stops the capture (stop()); ports still attached record nothing from then on.
    ~Capture() override;
    Capture(const Capture &) = delete;
    Capture &operator=(const Capture &) = delete;

    // Appends to `path`, created with mode 0600 when missing; a capture already running
    // stops first. The file may be a pipe, a FIFO or a device; it is opened without waiting,
    // so a FIFO that nobody reads is refused at once. The open record of each port that is
    // open comes first. Throws automation::Error naming the file and the reason when it cannot
    // be opened.
    void start(const QString &path);
    // Writes out what waits and closes the file; does nothing when no capture runs. Waits at
    // most captureStopLimit for a file that does not take what waits (a pipe whose reader has
    // stopped), then gives up on it and reports through failed() how many records were lost.
    void stop();
    bool isRunning() const { return m_accepting.load(std::memory_order_relaxed); }

signals:
    // The capture stopped, or lost records, because its file could not be written; `text`
    // names the file and the reason. Delivered on the thread the capture lives in.
    void failed(const QString &text);
    // Something the user should know while the capture goes on: its file was deleted or
    // renamed. Said once a capture; delivered as failed() is.
    void noticed(const QString &text);

private:
    using Kind = CaptureWriter::Kind;

    void record(Kind kind, QByteArrayView payload);
    void report(void (Capture::*signal)(const QString &), const QString &text);

    std::atomic<bool> m_accepting{false};
    QString m_shownPath; // the file's name as messages show it
    std::shared_ptr<CaptureWriter> m_writer;
    QList<Port *> m_ports; // attached, in the order they were
};

// One port's part in a capture, held by the control that opens the port: what passes on its
// line, and what its open record says, kept while the port is open so that a capture started
// meanwhile begins with it. Each port has its own. Without a capture it records nothing.
class Capture::Port {
public:
    explicit Port(Capture *capture);
    // A port still open is recorded as closed.
    ~Port();
    Port(const Port &) = delete;
    Port &operator=(const Port &) = delete;

    // The port is open as `port` ("COM2") on `device` (a path or a network address) with
    // `settings` ("9600,n,8,1").
    void opened(const QString &port, const QString &device, const QString &settings);
    // The open port's line took other settings.
    void settingsChanged(const QString &settings);
    void closed();
    // Whether what is recorded now goes anywhere: worth gathering the bytes for.
    bool capturing() const { return m_capture && m_capture->isRunning(); }
    void sent(QByteArrayView bytes) { record(Kind::Tx, bytes); }
    void received(QByteArrayView bytes) { record(Kind::Rx, bytes); }
    // `word`: cts, dsr, cd, ring, eof, disconnected or reconnected.
    void lineEvent(const char *word) { record(Kind::Event, QByteArrayView(word)); }

private:
    friend class Capture;

    void record(Kind kind, QByteArrayView payload)
    {
        if (m_capture)
            m_capture->record(kind, payload);
    }
    bool isOpen() const { return !m_port.isEmpty(); }
    void recordOpen();

    Capture *m_capture;
    // While the port is open: what its open record says.
    QString m_port;
    QString m_device;
    QString m_settings;
};

} // namespace serial
