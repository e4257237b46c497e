// SPDX-License-Identifier: GPL-3.0-or-later
#include "demoline/EchoLine.h"

#include <algorithm>
#include <cerrno>

#include <poll.h>
#include <unistd.h>

namespace demoline {

void EchoLine::serveUntilReadable(int wakeFd)
{
    bool nobodyOnLine = false;
    for (;;) {
        pollfd fds[2] = {{wakeFd, POLLIN, 0}, {m_line.master(), 0, 0}};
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
            fail(QStringLiteral("cannot wait for %1").arg(m_line.devicePath()), errno);
        }
        if (fds[0].revents & POLLNVAL)
            fail(QStringLiteral("cannot wait for %1").arg(m_line.devicePath()), EBADF);
        if (fds[0].revents)
            return;
        if (count == 1)
            continue;

        const short events = fds[1].revents;
        if (events & POLLNVAL)
            fail(QStringLiteral("cannot serve %1").arg(m_line.devicePath()), EBADF);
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
        const ssize_t n = ::read(m_line.master(), buffer, static_cast<size_t>(room));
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
        fail(QStringLiteral("cannot read from %1").arg(m_line.devicePath()), errno);
    }
    return true;
}

void EchoLine::writePending()
{
    while (!m_pending.isEmpty()) {
        const ssize_t n = ::write(m_line.master(), m_pending.constData(), m_pending.size());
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
        fail(QStringLiteral("cannot write to %1").arg(m_line.devicePath()), errno);
    }
}

} // namespace demoline
