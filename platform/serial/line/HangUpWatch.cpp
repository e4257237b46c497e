// SPDX-License-Identifier: GPL-3.0-or-later
#include "HangUpWatch.h"

#include <QSocketNotifier>

#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

namespace serial {

HangUpWatch::HangUpWatch(int fd, Kind kind, QObject *parent)
    : QObject(parent), m_fd(fd),
      m_ended(kind == Kind::Terminal ? POLLHUP | POLLERR | POLLNVAL
                                     : POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)
{
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    if (m_epoll < 0)
        return;
    epoll_event watched{};
    watched.events = (kind == Kind::Terminal ? EPOLLOUT : EPOLLRDHUP) | EPOLLET;
    watched.data.fd = fd;
    if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &watched) != 0) {
        ::close(m_epoll);
        m_epoll = -1;
        return;
    }
    // What is so already is the first edge, a terminal's room to write or a line already
    // ended: the first wake-up asks.
    m_notifier = new QSocketNotifier(m_epoll, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &HangUpWatch::onReadable);
}

HangUpWatch::~HangUpWatch()
{
    delete m_notifier;
    if (m_epoll >= 0)
        ::close(m_epoll);
}

void HangUpWatch::onReadable()
{
    epoll_event ready{};
    if (epoll_wait(m_epoll, &ready, 1, 0) < 1)
        return;
    // Room to write again after a write, or the end: the descriptor says which.
    pollfd line{m_fd, POLLRDHUP, 0};
    if (poll(&line, 1, 0) != 1 || (line.revents & m_ended) == 0)
        return;
    m_notifier->setEnabled(false);
    emit hungUp();
}

} // namespace serial
