// SPDX-License-Identifier: GPL-3.0-or-later
#include "Xvfb.h"

#include <QDeadlineTimer>
#include <QThread>

#include <csignal>
#include <cstring>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int startTimeoutMs = 60000; // a loaded machine starts an X server slowly

} // namespace

Xvfb::Xvfb(QSize screen)
{
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // What it says on stderr (xkbcomp's warnings on each keymap xdotool types with) would fill
    // a pipe nobody reads, and stop it.
    m_process.setStandardErrorFile(QProcess::nullDevice());
    // Its display number comes on stdout, once it listens. The pipe stays open while it runs:
    // it writes the number there again on some occasions, and a closed pipe is fatal to it.
    m_process.start(QStringLiteral("Xvfb"),
                    {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-noreset"),
                     QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-screen"),
                     QStringLiteral("0"),
                     QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height())});
    QByteArray number;
    const QDeadlineTimer deadline(startTimeoutMs);
    while (!number.contains('\n') && m_process.waitForReadyRead(int(deadline.remainingTime())))
        number += m_process.readAllStandardOutput();
    if (!number.contains('\n')) {
        m_error = m_process.error() == QProcess::FailedToStart
                      ? QStringLiteral("Xvfb did not start (package xvfb): %1")
                            .arg(m_process.errorString())
                      : QStringLiteral("Xvfb gave no display number within %1 s")
                            .arg(startTimeoutMs / 1000);
        return;
    }
    m_display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    if (!accepting()) {
        m_error = QStringLiteral("Xvfb on %1 does not accept connections").arg(m_display);
        m_display.clear();
    }
}

Xvfb::~Xvfb()
{
    m_process.terminate();
    m_process.waitForFinished(startTimeoutMs);
}

bool Xvfb::accepting() const
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = "/tmp/.X11-unix/X" + m_display.mid(1).toLatin1();
    std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
    const QDeadlineTimer deadline(startTimeoutMs / 6);
    for (;;) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool connected =
            ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
        ::close(fd);
        if (connected)
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(100);
    }
}
