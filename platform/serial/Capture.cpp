// SPDX-License-Identifier: GPL-3.0-or-later
#include "Capture.h"

#include "CaptureEscape.h"
#include "automation/Error.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace serial {

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Wall-clock time, so it can jump when the system clock is set. The nanoseconds are cut, not
// rounded, to whole microseconds.
qint64 nowMicroseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// The kind's numeric value indexes the table with no bounds check, so the words must stay in the
// order of the Kind enumerators, and a new kind needs its word here.
const char *kindWord(int kind)
{
    static constexpr const char *words[] = {"open", "close", "tx", "rx", "event"};
    return words[kind];
}

// Writes all of `bytes`; returns 0, or the system error that stopped it.
int writeAll(int fd, QByteArrayView bytes)
{
    while (!bytes.isEmpty()) {
        const ssize_t written = ::write(fd, bytes.data(), size_t(bytes.size()));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // One write() may take only part of the bytes. The view moves past what was taken and the
        // loop writes the rest.
        bytes = bytes.sliced(written);
    }
    return 0;
}

} // namespace

// Built on first use. Its destructor runs at program exit and calls stop(), which writes out what
// still waits.
Capture &Capture::session()
{
    static Capture capture;
    return capture;
}

Capture::Capture() = default;

Capture::~Capture()
{
    stop();
}

// The order matters: stop() joins any earlier writer, so the fields below can be reset without the
// mutex, and the new thread starts only once they are set. When the open fails, the earlier
// capture has already ended and none runs.
void Capture::start(const QString &path)
{
    stop();
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw automation::Error(
            QStringLiteral("Cannot capture to %1: %2").arg(path, systemError(errno)));
    m_fd = fd;
    m_path = path;
    m_queue.clear();
    m_writeNow = m_stopping = m_overflowed = false;
    // Forces appendTime() to build its cached text afresh for the first record.
    m_second = -1;
    m_accepting.store(true, std::memory_order_relaxed);
    m_writer = std::thread([this] { writeLoop(); });
    // Must follow the store to m_accepting, because record() drops everything while that is false.
    if (!m_openPayload.isEmpty())
        record(Kind::Open, m_openPayload);
}

// Refuses new records first, then lets the writer take one last batch, and closes the file only
// after the join, since the writer uses m_fd until it returns. A writer that ended by itself
// through fail() is still joinable, so its file is closed here too.
void Capture::stop()
{
    if (!m_writer.joinable())
        return;
    m_accepting.store(false, std::memory_order_relaxed);
    {
        // Set under the mutex so that the writer cannot miss it between testing its condition and
        // going to sleep.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_writer.join();
    ::close(m_fd);
    m_fd = -1;
    m_queue = Batch(); // the memory of a capture that stopped goes back
}

void Capture::opened(const QString &port, const QString &device, const QString &settings)
{
    m_openPayload = QStringLiteral("%1 %2 %3").arg(port, device, settings).toUtf8();
    record(Kind::Open, m_openPayload);
}

void Capture::closed()
{
    // Cleared even when no capture runs, so that a later start() does not write an open record for
    // a port that has closed.
    m_openPayload.clear();
    if (!isRunning())
        return;
    record(Kind::Close, {});
    {
        std::lock_guard lock(m_mutex);
        m_writeNow = true;
    }
    m_wake.notify_one();
}

// Runs on the caller's thread and only queues: the payload joins one shared buffer, and its size
// is kept in the record so that format() can cut it out again.
void Capture::record(Kind kind, QByteArrayView payload)
{
    if (!isRunning())
        return;
    const qint64 time = nowMicroseconds();
    std::lock_guard lock(m_mutex);
    // The record that would pass the limit is dropped and ends the capture. Those queued before it
    // are still written before the failure is reported.
    if (m_queue.payloads.size() + payload.size() > captureWaitingLimit) {
        m_overflowed = true;
        m_accepting.store(false, std::memory_order_relaxed);
        m_wake.notify_one();
        return;
    }
    const bool wasEmpty = m_queue.records.empty();
    const bool wasFull = m_writeNow;
    m_queue.records.push_back({time, kind, payload.size()});
    m_queue.payloads.append(payload);
    if (m_queue.payloads.size() >= captureBatchBytes)
        m_writeNow = true;
    // The writer needs waking only twice per batch: for the first record, which ends its
    // open-ended wait, and when the batch becomes full, which cuts the delay short.
    if (wasEmpty || (m_writeNow && !wasFull))
        m_wake.notify_one();
}

void Capture::writeLoop()
{
    // Named, so that a thread view (top -H) tells the capture's own cost from the window's.
    ::pthread_setname_np(::pthread_self(), "capture");
    QByteArray text; // kept from batch to batch, with its memory
    Batch batch;     // likewise
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock,
                    [this] { return !m_queue.records.empty() || m_stopping || m_overflowed; });
        // Records that come soon after the first go out with it, in one write.
        m_wake.wait_for(lock, captureWriteDelay,
                        [this] { return m_writeNow || m_stopping || m_overflowed; });
        batch.clear();
        // Takes the whole queue in one step and leaves the emptied batch in its place. Formatting
        // and writing then run without the mutex, so record() does not wait for the disk.
        std::swap(batch, m_queue);
        m_writeNow = false;
        // Copied under the mutex, and acted on only after the batch is written, so that what was
        // queued before a stop or an overflow still reaches the file.
        const bool stopping = m_stopping;
        const bool overflowed = m_overflowed;
        lock.unlock();

        format(batch, text);
        if (const int error = writeAll(m_fd, text)) {
            fail(QStringLiteral("Cannot write the capture file %1: %2; the capture has stopped")
                     .arg(m_path, systemError(error)));
            return;
        }
        if (overflowed) {
            fail(QStringLiteral("Cannot write the capture file %1: the disk does not keep up "
                                "(%2 MB waited); the capture has stopped")
                     .arg(m_path)
                     .arg(captureWaitingLimit / (1024 * 1024)));
            return;
        }
        if (stopping)
            return;
        lock.lock();
    }
}

void Capture::format(const Batch &batch, QByteArray &text)
{
    text.resize(0);
    // Besides its payload a line takes at most 40 bytes: 32 for the time, 5 for the longest kind
    // word, two spaces and the line end. So 48 leaves a margin, and the extra eighth leaves room
    // for escapes.
    const qsizetype size = batch.payloads.size() + 48 * qsizetype(batch.records.size());
    text.reserve(size + size / 8);
    qsizetype at = 0;
    for (const Record &record : batch.records) {
        const QByteArrayView payload = QByteArrayView(batch.payloads).sliced(at, record.size);
        at += record.size;
        appendTime(text, record.microseconds);
        text += ' ';
        text += kindWord(int(record.kind));
        switch (record.kind) {
        case Kind::Open:
        case Kind::Event:
            text += ' ';
            text += payload;
            break;
        case Kind::Tx:
        case Kind::Rx:
            text += ' ';
            appendEscaped(text, payload);
            break;
        case Kind::Close:
            break;
        }
        text += '\n';
    }
}

// The date and offset texts are rebuilt only when the second changes; records within the same
// second share them. An offset of -12600 seconds gives 210 minutes and so "-03:30".
void Capture::appendTime(QByteArray &line, qint64 microseconds)
{
    const qint64 second = microseconds / 1000000;
    if (second != m_second) {
        const time_t t = time_t(second);
        tm local{};
        ::localtime_r(&t, &local);
        char buffer[32];
        const size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &local);
        m_secondText = QByteArray(buffer, qsizetype(length));
        const long offset = local.tm_gmtoff;
        const long minutes = (offset < 0 ? -offset : offset) / 60;
        m_offsetText = QByteArray(offset < 0 ? "-" : "+") +
                       QByteArray::number(minutes / 60).rightJustified(2, '0') + ':' +
                       QByteArray::number(minutes % 60).rightJustified(2, '0');
        m_second = second;
    }
    char fraction[7] = {'.'};
    // Fills the digits from the right, which keeps leading zeros: 42 microseconds become
    // ".000042".
    for (qint64 i = 6, rest = microseconds % 1000000; i > 0; --i, rest /= 10)
        fraction[i] = char('0' + rest % 10);
    line += m_secondText;
    line.append(fraction, sizeof fraction);
    line += m_offsetText;
}

// Called on the writer thread. The queued call emits the signal on the thread this object lives
// in, with its own copy of the text. The file stays open until stop().
void Capture::fail(const QString &text)
{
    m_accepting.store(false, std::memory_order_relaxed);
    QMetaObject::invokeMethod(
        this, [this, text] { emit failed(text); }, Qt::QueuedConnection);
}

} // namespace serial
