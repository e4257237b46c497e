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
    return m_line.read(MaxPending - m_pending.size(),
                       [this](QByteArrayView bytes) { m_pending += bytes; });
}

void EchoLine::writePending()
{
    m_bytesEchoed += static_cast<std::uint64_t>(m_line.write(m_pending));
}

} // namespace demoline
