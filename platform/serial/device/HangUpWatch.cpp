// SPDX-License-Identifier: GPL-3.0-or-later
#include "HangUpWatch.h"

#include <QSocketNotifier>

#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

namespace serial {

HangUpWatch::HangUpWatch(int fd, QObject *parent) : QObject(parent), m_fd(fd)
{
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    if (m_epoll < 0)
        return;
    epoll_event watched{};
    watched.events = EPOLLOUT | EPOLLET;
    watched.data.fd = fd;
    if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &watched) != 0) {
        ::close(m_epoll);
        m_epoll = -1;
        return;
    }
    // The device has room now: that first edge is taken here rather than from the loop.
    epoll_event ready{};
    epoll_wait(m_epoll, &ready, 1, 0);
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
    // Room to write again after a write, or the hang-up: the device says which.
    pollfd device{m_fd, 0, 0};
    if (poll(&device, 1, 0) != 1 || (device.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0)
        return;
    m_notifier->setEnabled(false);
    emit hungUp();
}

} // namespace serial
