// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "serial/ModemLineWatcher.h"

#include <QDir>
#include <QFile>
#include <QList>

#include <sys/types.h>

// The threads of this process that watch modem lines, by their kernel thread ids.
inline QList<pid_t> modemLineThreads()
{
    QList<pid_t> threads;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) &&
            comm.readAll().trimmed() == serial::ModemLineWatcher::threadName)
            threads.append(task.toInt());
    }
    return threads;
}

// How often the kernel has switched the thread in and out, voluntarily or not; -1 when the
// thread has ended.
inline long contextSwitches(pid_t thread)
{
    QFile status(QStringLiteral("/proc/self/task/%1/status").arg(thread));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    long total = 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("voluntary_ctxt_switches:") ||
            line.startsWith("nonvoluntary_ctxt_switches:"))
            total += line.mid(line.indexOf(':') + 1).trimmed().toLong();
    }
    return total;
}
