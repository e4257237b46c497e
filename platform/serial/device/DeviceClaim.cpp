// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceClaim.h"

#include "OpenFailure.h"
#include "serial/CommConstants.h"
#include "serial/ports/DeviceHolders.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace serial {

namespace {

DeviceOpenError held(const QString &node, const SystemFiles &files)
{
    return {DeviceOpenError::Cause::Held, inUseReason(node, files)};
}

// Refuses the device while a lock file names a process that runs, this one included (another
// control of this program has it); removes those of processes that have ended.
void honourLockFiles(const QString &node, const SystemFiles &files)
{
    for (const DeviceLock &lock : deviceLocks(files.shown(node), files)) {
        if (lock.pid == 0) {
            // Whoever wrote it is not named: it holds while it is fresh, as QSerialPort's own
            // lock counts it, and QSerialPort takes it over after that.
            const QDateTime written = QFileInfo(lock.path).lastModified();
            if (written.isValid() &&
                written.secsTo(QDateTime::currentDateTime()) < qint64(namelessLockAge.count()))
                throw held(node, files);
            continue;
        }
        if (lock.pid == getpid() || isRunning(lock.pid))
            throw held(node, files);
        // Left behind; one this user may not remove is reported by QSerialPort's open.
        QFile::remove(lock.path);
    }
}

} // namespace

DeviceClaim::DeviceClaim(const QString &node, const SystemFiles &files)
{
    honourLockFiles(node, files);
    m_fd =
        ::open(QFile::encodeName(node).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (m_fd < 0)
        throw openFailure(errno, node, files);
    const auto refuse = [&] {
        ::close(m_fd);
        m_fd = -1;
        return held(node, files);
    };
    // A file system without flock(2) (ENOLCK, EINVAL) holds no other program's either.
    if (flock(m_fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        throw refuse();
    // Root opens a device held exclusively all the same; the device says whether it is. A file
    // that is no terminal (ENOTTY) is left to QSerialPort to refuse.
    int exclusive = 0;
    if (ioctl(m_fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0)
        throw refuse();
}

DeviceClaim::~DeviceClaim()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace serial
