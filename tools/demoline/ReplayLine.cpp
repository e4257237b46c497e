// SPDX-License-Identifier: GPL-3.0-or-later
#include "demoline/ReplayLine.h"

#include "serial/capture/CaptureEscape.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>

#include <poll.h>
#include <unistd.h>

namespace demoline {

namespace {

// Escapes the bytes as a capture does, so a report can be compared with the file's own records.
QString shown(QByteArrayView bytes)
{
    return QLatin1Char('"') + QString::fromUtf8(serial::escapeCaptured(bytes)) + QLatin1Char('"');
}

} // namespace

ReplayLine::ReplayLine(Recording recording, Report report)
    : m_recording(std::move(recording)), m_report(std::move(report))
{
}

// Each turn writes what is due, then sleeps until wakeFd, the line or the next reply needs
// attention. Replies queued by readFromLine() are handled at the top of the next turn.
void ReplayLine::serveUntilReadable(int wakeFd)
{
    bool nobodyOnLine = false;
    for (;;) {
        writeDue();
        // A reply is due to the microsecond, as it was recorded.
        std::optional<Clock::duration> timeout;
        // A reply that fell due since writeDue() would give a negative wait, which ppoll()
        // refuses.
        if (!m_due.empty())
            timeout = std::max(Clock::duration::zero(), m_due.front().at - Clock::now());
        pollfd fds[2] = {{wakeFd, POLLIN, 0}, {m_line.master(), POLLIN, 0}};
        nfds_t count = 2;
        if (nobodyOnLine) {
            // The master would report the hangup again at once; look at it later instead.
            count = 1;
            // A reply due in 30 ms still wakes the loop after 30 ms; with none due sooner, the
            // line is looked at again after 100 ms.
            timeout = std::min<Clock::duration>(timeout.value_or(HangupRetry), HangupRetry);
            nobodyOnLine = false;
        } else if (!m_pending.isEmpty()) {
            // Asked for only while bytes are left over: an idle line is nearly always writable,
            // and the loop would spin.
            fds[1].events |= POLLOUT;
        }
        timespec wait{};
        if (timeout) {
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(*timeout).count();
            // 1.25 s is 1250000000 ns, split into 1 s and 250000000 ns. With no reply due and the
            // line in use, the null pointer below waits without limit.
            wait = {time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
        }
        if (::ppoll(fds, count, timeout ? &wait : nullptr, nullptr) < 0) {
            if (errno == EINTR)
                continue;
            fail(QStringLiteral("cannot wait for %1").arg(m_line.devicePath()), errno);
        }
        // Checked first, since the next test takes any event on wakeFd for a wake-up.
        if (fds[0].revents & POLLNVAL)
            fail(QStringLiteral("cannot wait for %1").arg(m_line.devicePath()), EBADF);
        if (fds[0].revents)
            return;
        if (count == 2 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
            nobodyOnLine = !readFromLine();
    }
}

// Reads what the program sent. Returns false when the master reports that no one has the slave
// open.
bool ReplayLine::readFromLine()
{
    return m_line.read(std::numeric_limits<qsizetype>::max(),
                       [this](QByteArrayView bytes) { heard(bytes); });
}

// A read may hold part of a send or several sends, so bytes collect in m_heard and are matched
// from its front. With "AB" awaited, "A" is kept; "BC" then makes "ABC", which matches and leaves
// "C" for the next exchange.
void ReplayLine::heard(QByteArrayView bytes)
{
    m_heard += bytes;
    while (!m_heard.isEmpty()) {
        if (m_next == m_recording.exchanges.size()) {
            m_report(QStringLiteral("the program sent %1 after the last send the capture holds; "
                                    "it gets no answer")
                         .arg(shown(m_heard)));
            m_heard.clear();
            return;
        }
        const Recording::Exchange &exchange = m_recording.exchanges.at(m_next);
        if (m_heard.startsWith(exchange.sent)) {
            // Taken once, so all replies to this send count their delays from the same moment,
            // when its last byte had been read.
            const Clock::time_point now = Clock::now();
            for (const Recording::Reply &reply : exchange.replies) {
                const Due due{now + reply.after, reply.bytes};
                // Replies to an earlier send may still be waiting, and a new one due sooner goes
                // ahead of them. upper_bound places equal times after those already there, which
                // keeps the recorded order.
                m_due.insert(
                    std::upper_bound(m_due.begin(), m_due.end(), due,
                                     [](const Due &a, const Due &b) { return a.at < b.at; }),
                    due);
            }
            m_heard.remove(0, exchange.sent.size());
            ++m_next;
            continue;
        }
        if (exchange.sent.startsWith(m_heard))
            return; // the rest of the send is on its way
        m_report(QStringLiteral("the program sent %1 where the capture's next send (line %2) is "
                                "%3; it gets no answer")
                     .arg(shown(m_heard))
                     .arg(exchange.line)
                     .arg(shown(exchange.sent)));
        // Everything held is dropped, even bytes that could begin the awaited send: with "AT"
        // awaited, "XAT" loses all three. m_next stays.
        m_heard.clear();
    }
}

void ReplayLine::writeDue()
{
    const Clock::time_point now = Clock::now();
    while (!m_due.empty() && m_due.front().at <= now) {
        m_pending += m_due.front().bytes;
        m_due.pop_front();
    }
    // Also retries what an earlier turn could not write; whatever the line does not take stays in
    // m_pending, ahead of later replies.
    m_line.write(m_pending);
}

} // namespace demoline
