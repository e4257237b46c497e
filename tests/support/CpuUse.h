// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <optional>
#include <sys/resource.h>
#include <sys/types.h>

// CPU time this process has used so far, user and system, in seconds.
inline double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// How often the kernel switched a thread out because it waited (a wake-up each) or because it
// preempted it.
struct Switches {
    long long voluntary = 0;
    long long involuntary = 0;
};

// The switches that a thread's /proc status file `path` counts; none once the thread has ended.
inline std::optional<Switches> switchesOf(const QString &path)
{
    QFile status(path);
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    Switches switches;
    for (const QByteArray &line : status.readAll().split('\n')) {
        const long long n = line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        if (line.startsWith("voluntary_ctxt_switches:"))
            switches.voluntary = n;
        else if (line.startsWith("nonvoluntary_ctxt_switches:"))
            switches.involuntary = n;
    }
    return switches;
}

// How often the kernel has switched a thread of this process in and out, voluntarily or not;
// -1 when the thread has ended.
inline long contextSwitches(pid_t thread)
{
    const auto switches = switchesOf(QStringLiteral("/proc/self/task/%1/status").arg(thread));
    return switches ? long(switches->voluntary + switches->involuntary) : -1;
}

// What all the threads of a process have used so far: CPU time, and how often the kernel
// switched them out because they waited (a wake-up each) or because it preempted them.
struct ProcessUsage {
    double cpuSeconds = 0;
    long long voluntarySwitches = 0;
    long long involuntarySwitches = 0;
};

// CPU time, in seconds, that the thread whose /proc folder is `task` has used so far; 0 once
// it has ended.
inline double taskCpuSeconds(const QString &task)
{
    QFile schedstat(task + QStringLiteral("/schedstat"));
    if (!schedstat.open(QIODevice::ReadOnly)) // nanoseconds on the CPU first
        return 0;
    return double(schedstat.readAll().split(' ').value(0).toLongLong()) / 1e9;
}

// `pid` 0 reads this process.
inline ProcessUsage processUsage(pid_t pid = 0)
{
    const QString base =
        pid == 0 ? QStringLiteral("/proc/self") : QStringLiteral("/proc/%1").arg(pid);
    const QDir tasks(base + QStringLiteral("/task"));
    ProcessUsage usage;
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        usage.cpuSeconds += taskCpuSeconds(tasks.filePath(task));
        if (const auto switches = switchesOf(tasks.filePath(task + QStringLiteral("/status")))) {
            usage.voluntarySwitches += switches->voluntary;
            usage.involuntarySwitches += switches->involuntary;
        }
    }
    return usage;
}

// CPU time, in seconds, that the threads of process `pid` named `name` (as /proc shows a thread's
// name) have used so far.
inline double namedThreadCpuSeconds(pid_t pid, const QByteArray &name)
{
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    double seconds = 0;
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name)
            continue;
        seconds += taskCpuSeconds(tasks.filePath(task));
    }
    return seconds;
}
