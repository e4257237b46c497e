// SPDX-License-Identifier: GPL-3.0-or-later
#include "demoline/VirtualLine.h"

#include "automation/Error.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <pty.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace demoline {

namespace {

// Resetting the descriptor to -1 makes a second call do nothing, so a number the system has since
// reused is not closed.
void closeIfOpen(int &fd)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

} // namespace

VirtualLine::VirtualLine()
{
    if (::openpty(&m_master, &m_slave, nullptr, nullptr, nullptr) != 0)
        fail(QStringLiteral("cannot create a pseudo-terminal pair"), errno);
    // The destructor does not run when a constructor throws, so from here on a failure must close
    // both descriptors itself.
    try {
        char name[128];
        if (::ptsname_r(m_master, name, sizeof name) != 0)
            fail(QStringLiteral("cannot name the pseudo-terminal's slave"), errno);
        m_devicePath = QString::fromLocal8Bit(name);

        // Only the master is made non-blocking, with its other flags kept. read() and write() loop
        // until EAGAIN and would otherwise block the caller there.
        if (::fcntl(m_master, F_SETFD, FD_CLOEXEC) != 0 ||
            ::fcntl(m_slave, F_SETFD, FD_CLOEXEC) != 0 ||
            ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK) != 0)
            fail(QStringLiteral("cannot set up %1").arg(m_devicePath), errno);

        // Without raw mode the terminal would echo the far end's bytes back to it, translate line
        // ends and act on control characters.
        termios settings{};
        if (::tcgetattr(m_slave, &settings) != 0)
            fail(QStringLiteral("cannot read the settings of %1").arg(m_devicePath), errno);
        ::cfmakeraw(&settings);
        if (::tcsetattr(m_slave, TCSANOW, &settings) != 0)
            fail(QStringLiteral("cannot put %1 into raw mode").arg(m_devicePath), errno);
    } catch (...) {
        closeIfOpen(m_slave);
        closeIfOpen(m_master);
        throw;
    }
}

VirtualLine::~VirtualLine()
{
    closeIfOpen(m_slave);
    closeIfOpen(m_master);
}

// Reads until `most` is reached, nothing waits or the slave is closed. With `most` 5000, the first
// part is at most 4096 bytes. Each view points into the local buffer and is valid only during its
// call of `take`.
bool VirtualLine::read(qsizetype most, const std::function<void(QByteArrayView)> &take)
{
    char buffer[4096];
    for (qsizetype done = 0; done < most;) {
        const auto room = std::min<qsizetype>(sizeof buffer, most - done);
        const ssize_t n = ::read(m_master, buffer, static_cast<size_t>(room));
        if (n > 0) {
            done += n;
            take(QByteArrayView(buffer, n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // Nothing waits now, but the slave is still open.
        if (n < 0 && errno == EAGAIN)
            return true;
        // Linux reports EIO on the master once no descriptor on the slave is left open.
        if (n == 0 || errno == EIO)
            return false;
        fail(QStringLiteral("cannot read from %1").arg(m_devicePath), errno);
    }
    // The limit was reached; more may wait, and the next poll() will report it.
    return true;
}

// One call may write several pieces. Each is removed from `pending` as soon as it is taken, so a
// later failure cannot make it go out twice.
qsizetype VirtualLine::write(QByteArray &pending)
{
    qsizetype written = 0;
    while (!pending.isEmpty()) {
        const ssize_t n = ::write(m_master, pending.constData(), size_t(pending.size()));
        if (n > 0) {
            pending.remove(0, n);
            written += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // The line is full: the rest stays in `pending` for a later call.
        if (n == 0 || errno == EAGAIN)
            break;
        if (errno == EIO) {
            // These bytes are dropped and not counted in the result.
            pending.clear();
            break;
        }
        fail(QStringLiteral("cannot write to %1").arg(m_devicePath), errno);
    }
    return written;
}

void fail(const QString &what, int error)
{
    throw automation::Error(
        QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(error))));
}

} // namespace demoline
