// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "demoline/EchoLine.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>

#include <cerrno>
#include <cstdint>
#include <exception>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

// An echo line served on a thread of its own until stop() or destruction.
class ServedEchoLine {
public:
    ServedEchoLine() : m_wake(::eventfd(0, EFD_CLOEXEC))
    {
        if (m_wake < 0)
            throw std::system_error(errno, std::generic_category(), "eventfd");
        m_thread = std::thread([this] {
            try {
                m_line.serveUntilReadable(m_wake);
            } catch (...) {
                m_error = std::current_exception();
            }
        });
    }
    ~ServedEchoLine()
    {
        stop();
        ::close(m_wake);
    }
    ServedEchoLine(const ServedEchoLine &) = delete;
    ServedEchoLine &operator=(const ServedEchoLine &) = delete;

    const QString &devicePath() const { return m_line.devicePath(); }

    // Ends the serving thread; the line's counters and error may be read afterwards.
    void stop()
    {
        if (!m_thread.joinable())
            return;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one);
        m_thread.join();
    }
    std::uint64_t bytesEchoed() const { return m_line.bytesEchoed(); }
    std::exception_ptr error() const { return m_error; }

private:
    demoline::EchoLine m_line;
    int m_wake = -1;
    std::thread m_thread;
    std::exception_ptr m_error;
};

// What a program on the slave end meets: writes all of data to the open descriptor fd while
// reading what comes back, until as many bytes came back as were sent or the deadline passes.
inline QByteArray exchangeOn(int fd, const QByteArray &data, int timeoutMs = 30000)
{
    QByteArray received;
    qsizetype sent = 0;
    const QDeadlineTimer deadline(timeoutMs);
    while (received.size() < data.size() && !deadline.hasExpired()) {
        pollfd p{fd, POLLIN, 0};
        if (sent < data.size())
            p.events |= POLLOUT;
        if (::poll(&p, 1, 100) <= 0)
            continue;
        if (p.revents & POLLOUT) {
            const ssize_t n =
                ::write(fd, data.constData() + sent, static_cast<size_t>(data.size() - sent));
            if (n > 0)
                sent += n;
        }
        if (p.revents & POLLIN) {
            char buffer[4096];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0)
                received.append(buffer, n);
        }
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL))
            break;
    }
    return received;
}

// Opens the line's device as a program would that does not set the line up itself.
inline int openDevice(const QString &path)
{
    return ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}
