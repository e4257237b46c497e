// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CommConstants.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace serial {

// A record on disk of everything that passes on the program's serial lines: one line of UTF-8
// per record, "<time> <kind> <payload>", the time in RFC 3339 local time with microseconds and
// the UTC offset. The kinds: "open" (port, device or address, settings), "close", "tx" and "rx"
// (the bytes, escaped as escapeCaptured() does), "event" (cts, dsr, cd, ring, eof,
// disconnected).
//
// The controls feed it on the thread they live in; the time is taken there and everything else
// (formatting, writing) is done by a writer thread of its own, so a slow disk never holds up a
// receive event. What was recorded is in the file within captureWriteDelay, sooner once
// captureBatchBytes wait, and at once after a close record and after stop(). A file that cannot
// be written (a full disk, a device gone) stops the capture and is reported once through
// failed(); nothing else is affected.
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
    // stops first. When a port is open, its open record comes first. Throws automation::Error
    // naming the file and the reason when it cannot be opened.
    void start(const QString &path);
    // Writes out what waits and closes the file; does nothing when no capture runs.
    void stop();
    bool isRunning() const { return m_accepting.load(std::memory_order_relaxed); }
    QString path() const { return m_path; }

    void opened(const QString &port, const QString &device, const QString &settings);
    void closed();
    void sent(QByteArrayView bytes) { record(Kind::Tx, bytes); }
    void received(QByteArrayView bytes) { record(Kind::Rx, bytes); }
    // `word`: cts, dsr, cd, ring, eof or disconnected.
    void lineEvent(const char *word) { record(Kind::Event, QByteArrayView(word)); }

signals:
    // The capture stopped because its file could not be written; `text` names the file and
    // the reason. Delivered on the thread the capture lives in.
    void failed(const QString &text);

private:
    enum class Kind { Open, Close, Tx, Rx, Event };
    struct Record {
        qint64 microseconds; // since the epoch
        Kind kind;
        qsizetype size; // of the payload, which follows the previous record's in the batch
    };
    // Records and their payloads, one after the other. The writer swaps the whole batch for
    // its empty one, so both keep their memory: a busy line allocates nothing per record, and
    // no memory goes back and forth between the threads.
    struct Batch {
        std::vector<Record> records;
        QByteArray payloads;
        void clear()
        {
            records.clear();
            payloads.resize(0);
        }
    };

    void record(Kind kind, QByteArrayView payload);
    void writeLoop();
    // Replaces `text` with the records' lines.
    void format(const Batch &batch, QByteArray &text);
    void appendTime(QByteArray &line, qint64 microseconds);
    void fail(const QString &text);

    std::atomic<bool> m_accepting{false};
    QString m_path;
    QByteArray m_openPayload; // the open port's, while one is open

    int m_fd = -1;
    std::thread m_writer;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    Batch m_queue; // guarded by m_mutex, as are the three below
    bool m_writeNow = false;
    bool m_stopping = false;
    bool m_overflowed = false; // more than captureWaitingLimit waited

    // The writer's own: the text of the last second formatted, and its offset.
    qint64 m_second = -1;
    QByteArray m_secondText;
    QByteArray m_offsetText;
};

} // namespace serial
