// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "PtyPair.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QString>

#include <sys/types.h>
#include <unistd.h>

// Whether a thread of this process is asleep in the kernel (state S: waiting for an event).
inline bool isAsleep(pid_t thread)
{
    QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(thread));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    // The state follows the command name, which is in parentheses and may hold blanks.
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && line.mid(close + 2, 1) == "S";
}

// Waits until the thread sleeps. A thread that has said it is about to wait may still be on
// its way into the call, or be taken off a busy processor before it gets there; either
// counts as a switch of its own, so its switches are only still once it is asleep.
inline bool waitUntilAsleep(pid_t thread, int timeoutMs = arrivalTimeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!isAsleep(thread)) {
        if (deadline.hasExpired())
            return false;
        usleep(1000);
    }
    return true;
}
