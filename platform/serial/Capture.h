// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CaptureWriter.h"
#include "CommConstants.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

namespace serial {

// A record on disk of everything that passes on the program's serial lines: one line of UTF-8
// per record, "<time> <kind> <payload>", the time in RFC 3339 local time with microseconds and
// the UTC offset. The kinds: "open" (port, device or address, settings), "close", "tx" and "rx"
// (the bytes), "event" (cts, dsr, cd, ring, eof, disconnected). Every payload is escaped as
// escapeCaptured() does, so that no name and no byte from the line can forge a record.
//
// The controls feed it on the thread they live in; the time is taken there and everything else
// (formatting, writing) is done by a CaptureWriter thread, so that neither a slow disk nor a
// pipe nobody empties holds up a receive event. What was recorded is in the file within
// captureWriteDelay, sooner once captureBatchBytes wait, and at once after a close record and
// after stop(). A file that cannot be written (a full disk, a pipe whose reader has gone) or
// does not keep up (more than captureWaitingLimit waiting) stops the capture and is reported
// once through failed(); nothing else is affected.
class Capture : public QObject {
    Q_OBJECT

public:
    // The program's capture, which every serial control feeds.
    static Capture &session();

    Capture();
    ~Capture() override;
    Capture(const Capture &) = delete;
    Capture &operator=(const Capture &) = delete;

    // Appends to `path`, created with mode 0600 when missing; a capture already running
    // stops first. The file may be a pipe, a FIFO or a device; it is opened without waiting,
    // so a FIFO that nobody reads is refused at once. When a port is open, its open record
    // comes first. Throws automation::Error naming the file and the reason when it cannot be
    // opened.
    void start(const QString &path);
    // Writes out what waits and closes the file; does nothing when no capture runs. Waits at
    // most captureStopLimit for a file that does not take what waits (a pipe whose reader has
    // stopped), then gives up on it and reports through failed() how many records were lost.
    void stop();
    bool isRunning() const { return m_accepting.load(std::memory_order_relaxed); }

    void opened(const QString &port, const QString &device, const QString &settings);
    void closed();
    void sent(QByteArrayView bytes) { record(Kind::Tx, bytes); }
    void received(QByteArrayView bytes) { record(Kind::Rx, bytes); }
    // `word`: cts, dsr, cd, ring, eof or disconnected.
    void lineEvent(const char *word) { record(Kind::Event, QByteArrayView(word)); }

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
    QString m_path;
    QByteArray m_openPayload; // the open port's, while one is open
    std::shared_ptr<CaptureWriter> m_writer;
};

} // namespace serial
