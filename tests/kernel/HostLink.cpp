// SPDX-License-Identifier: GPL-3.0-or-later
#include "HostLink.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The host answers at once, except when it waits for QEMU or for bytes, at most 10 s.
constexpr int answerTimeoutMs = 15000;

// Reads errno, so it must run straight after the failed call. The constructor therefore builds its
// message before it closes the descriptor, as close() may change errno.
QString systemError(const char *what)
{
    return QStringLiteral("%1 %2: %3")
        .arg(QLatin1StringView(what), QLatin1StringView(HostLink::devicePath),
             QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

// Stores the descriptor in m_fd only after every step has succeeded. A failed step closes it and
// leaves the reason in m_error, and send() then refuses each request.
HostLink::HostLink()
{
    // Non-blocking, so reads and writes return at once and the waiting is done with poll() under a
    // deadline. O_NOCTTY keeps the device from becoming the controlling terminal.
    const int fd = ::open(devicePath, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        m_error = systemError("cannot open");
        return;
    }
    termios line{};
    if (tcgetattr(fd, &line) != 0) {
        m_error = systemError("cannot set up");
        ::close(fd);
        return;
    }
    cfmakeraw(&line);
    // cfmakeraw() leaves these two alone: CLOCAL ignores the modem lines, CREAD turns the receiver
    // on.
    line.c_cflag |= CLOCAL | CREAD;
    cfsetspeed(&line, B115200);
    // The flush drops bytes left from earlier use, which would otherwise be read as the answer to
    // the first request.
    if (tcsetattr(fd, TCSANOW, &line) != 0 || tcflush(fd, TCIOFLUSH) != 0) {
        m_error = systemError("cannot set up");
        ::close(fd);
        return;
    }
    m_fd = fd;
}

HostLink::~HostLink()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool HostLink::setLines(int lines)
{
    return request("set " + QByteArray::number(lines)) == "ok";
}

bool HostLink::setLinesSampled(int lines)
{
    return request("sampled " + QByteArray::number(lines)) == "ok";
}

// Returns once the request is written. Its answer is still to come, so the line is queued for
// answered(), which the next request() also calls.
bool HostLink::setLinesUnanswered(int lines)
{
    const QByteArray line = "set " + QByteArray::number(lines);
    m_error.clear();
    if (!send(line))
        return false;
    m_unanswered.append(line);
    return true;
}

bool HostLink::answered()
{
    bool ok = true;
    // Answers carry no mark of their request and are matched by order alone. The loop goes on
    // after a failure so that an answer still to come is not taken for that of a later request.
    while (!m_unanswered.isEmpty()) {
        const QByteArray line = m_unanswered.takeFirst();
        const QByteArray got = answer(line);
        // answer() has already set the error for a timeout or an "error " reply; this covers any
        // other unexpected answer.
        if (got != "ok" && ok && m_error.isEmpty())
            m_error = QStringLiteral("the host answered \"%1\" to \"%2\"")
                          .arg(QString::fromLatin1(got), QString::fromLatin1(line));
        ok = ok && got == "ok";
    }
    return ok;
}

int HostLink::outputLines()
{
    const QByteArray answer = request("outputs");
    if (!answer.startsWith("lines "))
        return -1;
    return answer.mid(6).toInt();
}

// The bytes come as hex: "data 4142" gives "AB". An empty result may also mean a failure, which
// m_error then explains.
QByteArray HostLink::read(int count)
{
    const QByteArray answer = request("read " + QByteArray::number(count));
    if (!answer.startsWith("data "))
        return {};
    return QByteArray::fromHex(answer.mid(5));
}

bool HostLink::write(const QByteArray &bytes)
{
    return request("write " + bytes.toHex()) == "ok";
}

bool HostLink::unplug(const QByteArray &id)
{
    return request("unplug " + id) == "ok";
}

bool HostLink::plug(const QByteArray &id)
{
    return request("plug " + id) == "ok";
}

// Collects outstanding answers first. If one of them failed, the new request is not sent and the
// earlier error is the one reported.
QByteArray HostLink::request(const QByteArray &line)
{
    m_error.clear();
    if (!answered())
        return {};
    return send(line) ? answer(line) : QByteArray();
}

bool HostLink::send(const QByteArray &line)
{
    if (m_fd < 0) {
        m_error = QStringLiteral("the link to the host is not open");
        return false;
    }
    const QByteArray out = line + '\n';
    qsizetype done = 0;
    // The deadline covers the whole line, however many partial writes it takes.
    const QDeadlineTimer deadline(answerTimeoutMs);
    while (done < out.size()) {
        const ssize_t n = ::write(m_fd, out.constData() + done, size_t(out.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            m_error = systemError("cannot write to");
            return false;
        }
        // Reached when the device takes nothing for now. The wait is cut to 100 ms so that the
        // deadline is looked at regularly.
        pollfd p{m_fd, POLLOUT, 0};
        poll(&p, 1, 100);
        if (deadline.hasExpired()) {
            m_error = QStringLiteral("the host took no request");
            return false;
        }
    }
    return true;
}

// Returns the next line without its line break, or nothing after the timeout. Bytes beyond the
// line stay in m_pending for the next call: from "ok\nda" it returns "ok" and keeps "da".
QByteArray HostLink::answer(const QByteArray &line)
{
    const QDeadlineTimer deadline(answerTimeoutMs);
    qsizetype end = -1;
    while ((end = m_pending.indexOf('\n')) < 0) {
        if (deadline.hasExpired()) {
            m_error =
                QStringLiteral("no answer from the host to \"%1\"").arg(QString::fromLatin1(line));
            return {};
        }
        // The program under test works from the event loop: a send, say, goes out from there.
        QCoreApplication::processEvents();
        pollfd p{m_fd, POLLIN, 0};
        // Waits at most 10 ms, so that the event loop above gets its turn often while no bytes
        // arrive.
        poll(&p, 1, int(qMin<qint64>(deadline.remainingTime(), 10)));
        char buffer[4096];
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n > 0)
            m_pending.append(buffer, n);
    }
    const QByteArray got = m_pending.left(end);
    m_pending.remove(0, end + 1);
    // Only the message loses the "error " prefix. The caller gets the full line, which then fails
    // its test for "ok", "data " or "lines ".
    if (got.startsWith("error "))
        m_error = QStringLiteral("the host answered \"%1\" to \"%2\"")
                      .arg(QString::fromLatin1(got.mid(6)), QString::fromLatin1(line));
    return got;
}
