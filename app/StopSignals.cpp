// SPDX-License-Identifier: GPL-3.0-or-later
#include "StopSignals.h"

#include "automation/Error.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <sys/signalfd.h>
#include <unistd.h>

namespace {

// Turns termination signals into calls on the event loop. block() and the constructor use this
// same set, because signalfd delivers a signal only while its normal handling is blocked; block()
// therefore comes first. The notifier then wakes take(), which passes the signal's number to the
// handler.
sigset_t stopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&set, signal);
    return set;
}

} // namespace

void StopSignals::block()
{
    const sigset_t set = stopSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopSignals::StopSignals()
{
    const sigset_t set = stopSignals();
    m_fd = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (m_fd < 0)
        throw automation::Error(QStringLiteral("Cannot receive termination signals: %1")
                                    .arg(QString::fromLocal8Bit(std::strerror(errno))));
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &StopSignals::take);
}

StopSignals::~StopSignals()
{
    // The notifier goes first because it still watches the descriptor closed next.
    delete m_notifier;
    ::close(m_fd);
}

void StopSignals::take()
{
    signalfd_siginfo info{};
    // Several signals may wait behind one wake-up, so it reads until none is left; the descriptor
    // is non-blocking, so that last read fails instead of hanging. Without a handler the signals
    // are read and dropped.
    while (::read(m_fd, &info, sizeof info) == sizeof info) {
        if (m_stop)
            m_stop(static_cast<int>(info.ssi_signo));
    }
}
