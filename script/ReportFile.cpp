// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReportFile.h"

#include "Shown.h"
#include "automation/Error.h"

#include <QDeadlineTimer>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace script {

namespace {

[[noreturn]] void fail(const QString &path, const QString &reason)
{
    throw automation::Error(
        QStringLiteral("Cannot write the report to %1: %2").arg(shownText(path), reason));
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

// Opened without O_TRUNC, so an earlier report keeps its content until write() replaces it.
// O_NONBLOCK stays on, which is why write() has to deal with EAGAIN.
ReportFile::ReportFile(const QString &path) : m_path(path)
{
    // Without waiting: a FIFO no program reads gives ENXIO at once rather than holding the run.
    m_fd = ::open(QFile::encodeName(path).constData(),
                  O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (m_fd < 0) {
        const int error = errno;
        fail(path, error == ENXIO ? QStringLiteral("it is a FIFO that no program reads")
                                  : systemError(error));
    }
    struct stat status {};
    if (::fstat(m_fd, &status) != 0) {
        // Saved before close(), which may change errno. The close is needed here, as the
        // destructor does not run for a constructor that throws.
        const int error = errno;
        ::close(m_fd);
        fail(path, systemError(error));
    }
    m_regular = S_ISREG(status.st_mode);
}

ReportFile::~ReportFile()
{
    ::close(m_fd);
}

void ReportFile::write(QByteArrayView bytes)
{
    // ftruncate() leaves the file offset where it is, so the rewind makes a repeated write start
    // at the beginning.
    if (m_regular && (::ftruncate(m_fd, 0) != 0 || ::lseek(m_fd, 0, SEEK_SET) < 0))
        fail(m_path, systemError(errno));
    // The time starts once for the whole report; a later poll() gets only what is left of it.
    const QDeadlineTimer deadline(writeLimit);
    while (!bytes.isEmpty()) {
        const ssize_t written = ::write(m_fd, bytes.data(), size_t(bytes.size()));
        if (written > 0) {
            bytes = bytes.sliced(written);
            continue;
        }
        const int error = errno;
        if (written < 0 && error == EINTR)
            continue;
        if (written < 0 && error == EAGAIN) {
            pollfd ready{m_fd, POLLOUT, 0};
            const int polled = ::poll(&ready, 1, int(deadline.remainingTime()));
            // Ready, or interrupted by a signal: try the write again. Zero means the time ran out.
            if (polled > 0 || (polled < 0 && errno == EINTR))
                continue;
            fail(m_path, QStringLiteral("it did not take the report within %1 s")
                             .arg(writeLimit.count() / 1000));
        }
        // A regular file is left empty rather than holding half a report.
        if (m_regular) {
            [[maybe_unused]] const int ignored = ::ftruncate(m_fd, 0);
        }
        // A write of 0 bytes sets no errno, so EIO is reported for it.
        fail(m_path, systemError(written < 0 ? error : EIO));
    }
}

} // namespace script
