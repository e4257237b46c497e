// SPDX-License-Identifier: GPL-3.0-or-later
#include "demoline/EchoLine.h"

#include "automation/Error.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace demoline {

namespace {

[[noreturn]] void fail(const QString &what, int error)
{
    throw automation::Error(
        QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(error))));
}

void closeIfOpen(int &fd)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

} // namespace

EchoLine::EchoLine()
{
    if (::openpty(&m_master, &m_slave, nullptr, nullptr, nullptr) != 0)
        fail(QStringLiteral("cannot create a pseudo-terminal pair"), errno);
    try {
        char name[128];
        if (::ptsname_r(m_master, name, sizeof name) != 0)
            fail(QStringLiteral("cannot name the pseudo-terminal's slave"), errno);
        m_devicePath = QString::fromLocal8Bit(name);

        if (::fcntl(m_master, F_SETFD, FD_CLOEXEC) != 0 ||
            ::fcntl(m_slave, F_SETFD, FD_CLOEXEC) != 0 ||
            ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK) != 0)
            fail(QStringLiteral("cannot set up %1").arg(m_devicePath), errno);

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

EchoLine::~EchoLine()
{
    closeIfOpen(m_slave);
    closeIfOpen(m_master);
}

void EchoLine::serveUntilReadable(int wakeFd)
{
    bool nobodyOnLine = false;
    for (;;) {
        pollfd fds[2] = {{wakeFd, POLLIN, 0}, {m_master, 0, 0}};
        nfds_t count = 2;
        int timeoutMs = -1;
        if (nobodyOnLine) {
            // The master would report the hangup again at once; look at it later instead.
            count = 1;
            timeoutMs = HangupRetryMs;
            nobodyOnLine = false;
        } else {
            if (m_pending.size() < MaxPending)
                fds[1].events |= POLLIN;
            if (!m_pending.isEmpty())
                fds[1].events |= POLLOUT;
        }

        if (::poll(fds, count, timeoutMs) < 0) {
            if (errno == EINTR)
                continue;
            fail(QStringLiteral("cannot wait for %1").arg(m_devicePath), errno);
        }
        if (fds[0].revents & POLLNVAL)
            fail(QStringLiteral("cannot wait for %1").arg(m_devicePath), EBADF);
        if (fds[0].revents)
            return;
        if (count == 1)
            continue;

        const short events = fds[1].revents;
        if (events & POLLNVAL)
            fail(QStringLiteral("cannot serve %1").arg(m_devicePath), EBADF);
        if (events & (POLLIN | POLLHUP | POLLERR))
            nobodyOnLine = !readFromLine();
        if (!m_pending.isEmpty() && !nobodyOnLine)
            writePending();
    }
}

// Reads what waits on the master, up to the pending limit. Returns false when the master
// reports that no one has the slave open.
bool EchoLine::readFromLine()
{
    char buffer[4096];
    while (m_pending.size() < MaxPending) {
        const auto room = std::min<qsizetype>(sizeof buffer, MaxPending - m_pending.size());
        const ssize_t n = ::read(m_master, buffer, static_cast<size_t>(room));
        if (n > 0) {
            m_pending.append(buffer, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return true;
        if (n == 0 || errno == EIO)
            return false;
        fail(QStringLiteral("cannot read from %1").arg(m_devicePath), errno);
    }
    return true;
}

void EchoLine::writePending()
{
    while (!m_pending.isEmpty()) {
        const ssize_t n = ::write(m_master, m_pending.constData(), m_pending.size());
        if (n > 0) {
            m_pending.remove(0, n);
            m_bytesEchoed += static_cast<std::uint64_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || errno == EAGAIN)
            return;
        if (errno == EIO) {
            // Nobody listens on the slave: what was on its way back is lost, as on a real line.
            m_pending.clear();
            return;
        }
        fail(QStringLiteral("cannot write to %1").arg(m_devicePath), errno);
    }
}

} // namespace demoline
