// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cerrno>
#include <poll.h>
#include <thread>
#include <unistd.h>

// A far end that writes back every byte on the descriptor (a pseudo-terminal's master) the
// moment it reads it, from a thread of its own, whatever the program's thread is doing: a
// device that echoes.
class InstantEcho {
public:
    explicit InstantEcho(int fd) : m_fd(fd), m_thread([this] { run(); }) {}
    ~InstantEcho()
    {
        m_stopping = true;
        m_thread.join();
    }
    InstantEcho(const InstantEcho &) = delete;
    InstantEcho &operator=(const InstantEcho &) = delete;

private:
    void run()
    {
        while (!m_stopping) {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            char bytes[512];
            const ssize_t got = ::read(m_fd, bytes, sizeof bytes);
            if (got <= 0) {
                if (got == 0 || errno != EAGAIN)
                    return; // the line is gone
                continue;
            }
            ssize_t done = 0;
            while (done < got && !m_stopping) {
                const ssize_t n = ::write(m_fd, bytes + done, size_t(got - done));
                if (n > 0) {
                    done += n;
                } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    return;
                } else {
                    pollfd room{m_fd, POLLOUT, 0};
                    poll(&room, 1, 20);
                }
            }
        }
    }

    int m_fd;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};
