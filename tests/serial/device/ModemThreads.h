// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CpuUse.h"
#include "serial/device/ModemLineWatcher.h"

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
