// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceHolders.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace serial {

namespace {

// Finds the processes that hold a device node, from its lock file and from the files that
// processes have open. deviceUse() asks the lock file first, then walks /proc and compares each
// descriptor it can read with the node through sameFile(). Both routes feed one list, which keeps
// a process once. What it gives is a snapshot: processes may end while they are being read, so a
// failed read counts as nothing found.
bool sameFile(const struct stat &a, const struct stat &b)
{
    // A device is the same through any node that names it.
    if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode))
        return a.st_rdev == b.st_rdev;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool isRunning(qint64 pid)
{
    // Signal 0 delivers nothing and only tests for the process; EPERM means it exists but is
    // another user's. Zero and negative ids would address process groups, hence the check before
    // kill().
    return pid > 0 && (kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

// The process id a lock file names: the first number in it, as QSerialPort, lockdev and
// minicom write it (QLockFile's first line; "%10d\n").
qint64 lockOwner(const QString &lockFile)
{
    QFile file(lockFile);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    // The read is bounded, so a file without a line break is not taken in whole. Trimming removes
    // the padding: "      4242\n" gives 4242.
    const QByteArray first = file.readLine(64).trimmed();
    bool ok = false;
    const qint64 pid = first.toLongLong(&ok);
    return ok && pid > 0 ? pid : 0;
}

QList<qint64> processIds()
{
    QList<qint64> pids;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        // Folders such as /proc/sys fail the conversion and are skipped.
        if (ok)
            pids.append(pid);
    }
    return pids;
}

} // namespace

QString DeviceUse::holderText() const
{
    QStringList named;
    for (const DeviceHolder &holder : holders)
        named.append(QStringLiteral("%1 (PID %2)").arg(printable(holder.name)).arg(holder.pid));
    if (named.size() < 2)
        return named.value(0);
    // Three names a, b and c become "a, b and c".
    const QString last = named.takeLast();
    return named.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

QString lockFileFor(const QString &node)
{
    QString name = node;
    if (name.startsWith(QLatin1String("/dev/")))
        name.remove(0, 5);
    // "/dev/pts/3" becomes "pts/3", then "pts_3", so the lock file is "/run/lock/LCK..pts_3".
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QStringLiteral("/run/lock/LCK..") + name;
}

DeviceUse deviceUse(const QString &node, const SystemFiles &files)
{
    DeviceUse use;
    const auto add = [&use](qint64 pid) {
        // The lock's owner usually has the device open as well and would otherwise be listed
        // twice.
        for (const DeviceHolder &holder : std::as_const(use.holders)) {
            if (holder.pid == pid)
                return;
        }
        const QString name = processName(pid);
        if (!name.isEmpty())
            use.holders.append({pid, name});
    };

    // `node` lies below the root, so the root comes off before the lock's name is made and goes
    // back on to read it.
    const QString lockFile = lockFileFor(files.shown(node));
    if (const qint64 owner = lockOwner(files.at(lockFile)); owner != 0) {
        if (isRunning(owner)) {
            add(owner);
        } else {
            use.staleLock = lockFile;
            use.stalePid = owner;
        }
    }

    struct stat device {};
    if (stat(QFile::encodeName(node).constData(), &device) != 0)
        return use;
    // Another user's open files are not this user's to read; those processes are left out. This
    // process's own descriptors do not keep it from the device; its lock file would.
    for (const qint64 pid : processIds()) {
        if (pid == getpid())
            continue;
        const QString fdDir = QStringLiteral("/proc/%1/fd").arg(pid);
        // QDir::System is needed for descriptors that lead to device files; QDir::Files alone
        // lists regular ones. A folder that may not be read gives an empty list.
        const QStringList fds = QDir(fdDir).entryList(QDir::Files | QDir::System);
        for (const QString &fd : fds) {
            struct stat open {};
            const QByteArray path = QFile::encodeName(fdDir + QLatin1Char('/') + fd);
            if (stat(path.constData(), &open) == 0 && sameFile(device, open)) {
                add(pid);
                break;
            }
        }
    }
    return use;
}

QString processName(qint64 pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(comm.readAll().trimmed());
}

QList<qint64> processesNamed(const QString &name)
{
    QList<qint64> found;
    for (const qint64 pid : processIds()) {
        // The kernel cuts a program's comm to 15 characters, so a longer `name` matches none.
        if (processName(pid) == name)
            found.append(pid);
    }
    return found;
}

} // namespace serial
