// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace serial {

// The thread that formats a capture's records and writes them to its file, so that a slow
// disk, a pipe nobody empties or a device that takes its time never holds up the thread that
// records. The file may be anything a user names: a regular file, a pipe, a FIFO, a terminal,
// a device. Its descriptor is non-blocking: when the file has no room the thread waits for
// room in poll(), beside a descriptor that finish() uses to make it give up, so that a reader
// that stops reading never holds the program. A write that fails half-way through a record
// in a regular file is cut back to the last whole record, and a capture appended to a file
// whose last line has no line feed (a program killed in the middle of a record) begins with
// one: every record in the file is whole.
class CaptureWriter {
public:
    enum class Kind { Open, Settings, Close, Tx, Rx, Event };
    // Called on the writer's thread, never after finish() has returned.
    using Report = std::function<void(const QString &text)>;

    // Starts a thread writing to `fd`, opened with O_APPEND and O_NONBLOCK, which it then
    // owns. `failed`: the file could not be written (named by `path` in the text) and the
    // writer has ended; called at most once. `noticed`: something the user should know while
    // the writing goes on (the file deleted or renamed); called at most once.
    static std::shared_ptr<CaptureWriter> start(int fd, const QString &path, Report failed,
                                                Report noticed);
    ~CaptureWriter();
    CaptureWriter(const CaptureWriter &) = delete;
    CaptureWriter &operator=(const CaptureWriter &) = delete;

    // Queues a record taken at `microseconds` since the epoch. False, and nothing queued, when
    // its payload would put more than captureWaitingLimit bytes waiting to be written.
    bool add(Kind kind, qint64 microseconds, QByteArrayView payload);
    // Has what waits written without the usual delay.
    void writeSoon();
    // Has everything that waits written and ends the thread, waiting at most `limit` for it;
    // then gives up on what still waits. Returns the number of records given up, 0 when all
    // were written or the writer had failed (and said so) before. Call once.
    qint64 finish(std::chrono::milliseconds limit);

private:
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

    CaptureWriter(int fd, int wakeFd, const QString &path, Report failed, Report noticed);
    void run();
    bool endLastLine();
    void writeRecords();
    bool writeBatch(const Batch &batch, QByteArray &text);
    int writeOut(QByteArrayView text, qsizetype &written);
    void keepWholeRecords(QByteArrayView text, qsizetype written);
    void noticeRenamedOrDeleted();
    void fail(int error);
    // Replaces `text` with the lines of the records from `first` to `end`, whose payloads
    // begin at `at`.
    void format(const Batch &batch, qsizetype first, qsizetype end, qsizetype at, QByteArray &text);
    void appendTime(QByteArray &line, qint64 microseconds);

    const int m_fd;
    const int m_wakeFd;        // readable once finish() gives up on the writer
    const QString m_shownPath; // the file's name as messages show it
    const QByteArray m_encodedPath;
    const Report m_failed;
    const Report m_noticed;
    bool m_regular = false;
    std::thread m_thread;
    std::atomic<bool> m_givingUp{false};

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_endedChange;
    // Guarded by m_mutex.
    Batch m_queue;
    qsizetype m_takenRecords = 0; // taken from the queue by the writer, not yet written
    qsizetype m_takenBytes = 0;   // their payloads' size
    bool m_writeNow = false;
    bool m_finishing = false;
    bool m_silenced = false; // given up on: it reports nothing more
    bool m_hasFailed = false;
    bool m_ended = false;

    // The writer's own: the text of the last second formatted, and its offset; whether the
    // file's name was seen gone.
    qint64 m_second = -1;
    QByteArray m_secondText;
    QByteArray m_offsetText;
    bool m_nameGone = false;
};

} // namespace serial
