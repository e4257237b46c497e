// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QString>

#include <unistd.h>

// Whether process `pid` has a handler of its own for `signal`: until it has, the signal's
// default action applies, and a SIGTERM sent to a program still starting kills it.
inline bool catchesSignal(qint64 pid, int signal)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
    }
    return false;
}

inline bool waitUntilCatches(qint64 pid, int signal, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!catchesSignal(pid, signal)) {
        if (deadline.hasExpired())
            return false;
        usleep(1000);
    }
    return true;
}
