// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// Resident and peak resident memory of a process, in MiB; -1 where it could not be read.
struct Memory {
    long resident = -1;
    long peak = -1;
};

inline Memory memoryOf(qint64 pid)
{
    Memory memory;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return memory;
    for (const QByteArray &line : status.readAll().split('\n')) {
        const long kib = line.mid(6).trimmed().split(' ').value(0).toLong();
        if (line.startsWith("VmRSS:"))
            memory.resident = kib / 1024;
        else if (line.startsWith("VmHWM:"))
            memory.peak = kib / 1024;
    }
    return memory;
}
