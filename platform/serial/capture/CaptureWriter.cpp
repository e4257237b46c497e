// SPDX-License-Identifier: GPL-3.0-or-later
#include "CaptureWriter.h"

#include "CaptureEscape.h"
#include "automation/Error.h"
#include "automation/Printable.h"
#include "serial/CommConstants.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace serial {

namespace {

// A writer told to give up while it waits for room ends at once; this long is left for it.
constexpr std::chrono::milliseconds givingUpTime{200};
// A device that says it has room and then takes nothing is asked again after this long, so
// that the writer does not spin on it.
constexpr int refusedRetryMs = 10;
// A batch that held a backlog is let go after it is written, so that the memory a file that
// did not keep up once made the writer take is given back.
constexpr qsizetype keptBatchBytes = 4 * captureBatchBytes;

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

const char *kindWord(CaptureWriter::Kind kind)
{
    static constexpr const char *words[] = {"open", "settings", "close", "tx", "rx", "event"};
    return words[int(kind)];
}

} // namespace

std::shared_ptr<CaptureWriter> CaptureWriter::start(int fd, const QString &path, Report failed,
                                                    Report noticed)
{
    const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        const int error = errno;
        ::close(fd);
        throw automation::Error(QStringLiteral("Cannot capture to %1: %2")
                                    .arg(automation::printable(path), systemError(error)));
    }
    std::shared_ptr<CaptureWriter> writer(
        new CaptureWriter(fd, wakeFd, path, std::move(failed), std::move(noticed)));
    // The thread holds the writer too: one given up on while the kernel holds it in a write
    // still has its memory when the write comes back.
    writer->m_thread = std::thread([writer] { writer->run(); });
    return writer;
}

CaptureWriter::CaptureWriter(int fd, int wakeFd, const QString &path, Report failed, Report noticed)
    : m_fd(fd), m_wakeFd(wakeFd), m_shownPath(automation::printable(path)),
      m_encodedPath(QFile::encodeName(path)), m_failed(std::move(failed)),
      m_noticed(std::move(noticed))
{
    struct stat status {};
    m_regular = ::fstat(m_fd, &status) == 0 && S_ISREG(status.st_mode);
}

CaptureWriter::~CaptureWriter()
{
    ::close(m_wakeFd);
}

bool CaptureWriter::add(Kind kind, qint64 microseconds, QByteArrayView payload)
{
    std::lock_guard lock(m_mutex);
    if (m_hasFailed)
        return true; // the capture has stopped, as the failure said
    if (m_queue.payloads.size() + m_takenBytes + payload.size() > captureWaitingLimit)
        return false;
    const bool wasEmpty = m_queue.records.empty();
    const bool wasFull = m_writeNow;
    m_queue.records.push_back({microseconds, kind, payload.size()});
    m_queue.payloads.append(payload);
    if (m_queue.payloads.size() >= captureBatchBytes)
        m_writeNow = true;
    if (wasEmpty || (m_writeNow && !wasFull))
        m_wake.notify_one();
    return true;
}

void CaptureWriter::writeSoon()
{
    {
        std::lock_guard lock(m_mutex);
        m_writeNow = true;
    }
    m_wake.notify_one();
}

qint64 CaptureWriter::finish(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mutex);
    m_finishing = true;
    m_wake.notify_one();
    if (!m_endedChange.wait_for(lock, limit, [this] { return m_ended; })) {
        m_silenced = true;
        m_givingUp.store(true);
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t woken = ::write(m_wakeFd, &one, sizeof one);
        m_endedChange.wait_for(lock, givingUpTime, [this] { return m_ended; });
    }
    const qint64 lost = m_hasFailed ? 0 : qint64(m_takenRecords) + qint64(m_queue.records.size());
    const bool ended = m_ended;
    lock.unlock();
    // A writer still held in a write that the kernel does not break off (a disk that hangs)
    // is left to end on its own; it reports nothing more.
    if (ended)
        m_thread.join();
    else
        m_thread.detach();
    return lost;
}

void CaptureWriter::run()
{
    // Named, so that a thread view (top -H) tells the capture's own cost from the window's.
    ::pthread_setname_np(::pthread_self(), "capture");
    // A write into a pipe whose reader has gone raises SIGPIPE, which would end the program.
    // Blocked in this thread, the only one that writes to a file the user named, the write
    // fails with EPIPE instead, which is reported as other failures are. The rest of the
    // program keeps the signal as it found it.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);

    if (endLastLine())
        writeRecords();
    ::close(m_fd);
    std::lock_guard lock(m_mutex);
    m_ended = true;
    m_endedChange.notify_all();
}

bool CaptureWriter::endLastLine()
{
    if (!m_regular)
        return true;
    struct stat status {};
    if (::fstat(m_fd, &status) != 0 || status.st_size == 0)
        return true;
    // The descriptor is for writing only; the file is read through one of its own.
    const QByteArray own = "/proc/self/fd/" + QByteArray::number(m_fd);
    const int reader = ::open(own.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (reader < 0)
        return true;
    char last = '\n';
    const bool read = ::pread(reader, &last, 1, status.st_size - 1) == 1;
    ::close(reader);
    if (!read || last == '\n')
        return true;
    qsizetype written = 0;
    if (const int error = writeOut("\n", written)) {
        fail(error);
        return false;
    }
    return true;
}

void CaptureWriter::writeRecords()
{
    QByteArray text; // kept from batch to batch, with its memory
    Batch batch;     // likewise
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return !m_queue.records.empty() || m_finishing; });
        if (m_queue.records.empty())
            return; // finishing, and everything written
        // Records that come soon after the first go out with it, in one write.
        m_wake.wait_for(lock, captureWriteDelay, [this] { return m_writeNow || m_finishing; });
        batch.clear();
        std::swap(batch, m_queue);
        m_writeNow = false;
        m_takenRecords = qsizetype(batch.records.size());
        m_takenBytes = batch.payloads.size();
        lock.unlock();

        if (!writeBatch(batch, text))
            return;
        noticeRenamedOrDeleted();
        if (batch.payloads.capacity() > keptBatchBytes)
            batch = Batch();
        lock.lock();
    }
}

bool CaptureWriter::writeBatch(const Batch &batch, QByteArray &text)
{
    const auto count = qsizetype(batch.records.size());
    qsizetype at = 0; // where the payload of the record `first` begins
    for (qsizetype first = 0; first < count;) {
        // A backlog goes out in pieces of about a batch each, so that its text never takes
        // much more memory than its records.
        qsizetype end = first;
        qsizetype bytes = 0;
        do {
            bytes += batch.records[size_t(end++)].size;
        } while (end < count && bytes + batch.records[size_t(end)].size <= captureBatchBytes);
        format(batch, first, end, at, text);
        qsizetype written = 0;
        const int error = writeOut(text, written);
        if (error != 0) {
            keepWholeRecords(text, written);
            const qsizetype whole = QByteArrayView(text).first(written).count('\n');
            {
                std::lock_guard lock(m_mutex);
                m_takenRecords -= whole;
            }
            if (error != ECANCELED)
                fail(error);
            return false;
        }
        std::lock_guard lock(m_mutex);
        m_takenRecords -= end - first;
        m_takenBytes -= bytes;
        first = end;
        at += bytes;
    }
    return true;
}

int CaptureWriter::writeOut(QByteArrayView text, qsizetype &written)
{
    written = 0;
    bool roomSaid = false; // the last wait ended with the file saying it had room
    while (written < text.size()) {
        if (m_givingUp.load())
            return ECANCELED;
        const ssize_t count = ::write(m_fd, text.data() + written, size_t(text.size() - written));
        if (count > 0) {
            written += count;
            roomSaid = false;
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && errno != EAGAIN)
            return errno;
        // No room: wait for it, or for finish() to give up on the writer.
        pollfd waits[] = {{m_wakeFd, POLLIN, 0}, {m_fd, POLLOUT, 0}};
        if (roomSaid) {
            ::poll(waits, 1, refusedRetryMs);
            roomSaid = false;
        } else {
            ::poll(waits, 2, -1);
            roomSaid = waits[1].revents != 0;
        }
    }
    return 0;
}

void CaptureWriter::keepWholeRecords(QByteArrayView text, qsizetype written)
{
    if (!m_regular)
        return;
    const qsizetype cut = written - (text.first(written).lastIndexOf('\n') + 1);
    struct stat status {};
    if (cut <= 0 || ::fstat(m_fd, &status) != 0 || status.st_size < cut)
        return;
    // When it cannot be cut back, the next capture appended to it begins with a line feed.
    [[maybe_unused]] const int truncated = ::ftruncate(m_fd, status.st_size - cut);
}

void CaptureWriter::noticeRenamedOrDeleted()
{
    if (m_nameGone)
        return;
    struct stat own {};
    struct stat named {};
    if (::fstat(m_fd, &own) != 0)
        return;
    QString text;
    if (m_regular && own.st_nlink == 0)
        text = QStringLiteral("The capture file %1 has been deleted; what the capture writes "
                              "from now on is lost when it stops")
                   .arg(m_shownPath);
    else if (::stat(m_encodedPath.constData(), &named) != 0 || named.st_dev != own.st_dev ||
             named.st_ino != own.st_ino)
        text = QStringLiteral("The capture file %1 no longer has that name (renamed or moved); "
                              "the capture goes on into the same file under its new name")
                   .arg(m_shownPath);
    else
        return;
    m_nameGone = true;
    std::lock_guard lock(m_mutex);
    if (!m_silenced)
        m_noticed(text);
}

void CaptureWriter::fail(int error)
{
    const QString reason =
        error == EPIPE ? QStringLiteral("nothing reads it any more (%1)").arg(systemError(error))
                       : systemError(error);
    std::lock_guard lock(m_mutex);
    if (m_silenced)
        return;
    m_hasFailed = true;
    m_failed(QStringLiteral("Cannot write the capture file %1: %2; the capture has stopped")
                 .arg(m_shownPath, reason));
}

void CaptureWriter::format(const Batch &batch, qsizetype first, qsizetype end, qsizetype at,
                           QByteArray &text)
{
    text.resize(0);
    qsizetype size = 0;
    for (qsizetype i = first; i < end; ++i)
        size += batch.records[size_t(i)].size + 48;
    text.reserve(size + size / 8);
    for (qsizetype i = first; i < end; ++i) {
        const Record &record = batch.records[size_t(i)];
        const QByteArrayView payload = QByteArrayView(batch.payloads).sliced(at, record.size);
        at += record.size;
        appendTime(text, record.microseconds);
        text += ' ';
        text += kindWord(record.kind);
        // Every payload is escaped, the open record's device path too: a name holding a line
        // feed or a terminal's control sequence is written as any received byte is.
        if (record.kind != Kind::Close) {
            text += ' ';
            appendEscaped(text, payload);
        }
        text += '\n';
    }
}

void CaptureWriter::appendTime(QByteArray &line, qint64 microseconds)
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
    for (qint64 i = 6, rest = microseconds % 1000000; i > 0; --i, rest /= 10)
        fraction[i] = char('0' + rest % 10);
    line += m_secondText;
    line.append(fraction, sizeof fraction);
    line += m_offsetText;
}

} // namespace serial
