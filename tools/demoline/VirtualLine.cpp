// SPDX-License-Identifier: GPL-3.0-or-later
#include "demoline/VirtualLine.h"

#include "automation/Error.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <pty.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace demoline {

namespace {

void closeIfOpen(int &fd)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

} // namespace

VirtualLine::VirtualLine()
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

VirtualLine::~VirtualLine()
{
    closeIfOpen(m_slave);
    closeIfOpen(m_master);
}

void fail(const QString &what, int error)
{
    throw automation::Error(
        QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(error))));
}

} // namespace demoline
