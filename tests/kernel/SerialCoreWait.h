// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "PtyPair.h"
#include "device/ModemThreads.h"

#include <QDeadlineTimer>
#include <QFile>

#include <unistd.h>

// The serial core's TIOCMIWAIT sleeps in this function once it has noted the counters and
// turned the UART's modem-status interrupt on.
inline constexpr char serialCoreWait[] = "uart_wait_modem_status";

// A thread of this process as the kernel shows it: its state letter and where it sleeps,
// "R 0" or "S uart_wait_modem_status"; empty when it has ended.
inline QByteArray threadState(pid_t thread)
{
    const QString task = QStringLiteral("/proc/self/task/%1/").arg(thread);
    QFile stat(task + QStringLiteral("stat"));
    QFile wchan(task + QStringLiteral("wchan"));
    if (!stat.open(QIODevice::ReadOnly) || !wchan.open(QIODevice::ReadOnly))
        return {};
    const QByteArray fields = stat.readAll();
    const qsizetype name = fields.lastIndexOf(')');
    if (name < 0)
        return {};
    return fields.mid(name + 2, 1) + ' ' + wchan.readAll();
}

// Whether a thread of this process sleeps in the serial core's TIOCMIWAIT now.
inline bool asleepInModemWait(pid_t thread)
{
    return threadState(thread) == QByteArray("S ") + serialCoreWait;
}

// The modem-line watchers of this process and their states, for a message.
inline QString watcherStates()
{
    QStringList states;
    for (const pid_t thread : modemLineThreads())
        states.append(
            QStringLiteral("%1: %2").arg(thread).arg(QString::fromLatin1(threadState(thread))));
    return states.isEmpty() ? QStringLiteral("no modem-line watcher") : states.join(", ");
}

// Waits, without running the event loop, until this process has one modem-line watcher and it
// sleeps in TIOCMIWAIT; returns its thread id, or 0 when the time ran out.
inline pid_t waitUntilWatcherSleeps(int timeoutMs = arrivalTimeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        const QList<pid_t> watchers = modemLineThreads();
        if (watchers.size() == 1 && asleepInModemWait(watchers[0]))
            return watchers[0];
        if (deadline.hasExpired())
            return 0;
        usleep(1000);
    }
}
