// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceHolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace serial {

namespace {

bool sameFile(const struct stat &a, const struct stat &b)
{
    // A device is the same through any node that names it.
    if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode))
        return a.st_rdev == b.st_rdev;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The process id at the start of a lock file's content, in any of the forms deviceLocks()
// reads; 0 when there is none.
qint64 lockOwner(const QByteArray &content)
{
    // Four bytes are the binary form, the process id in the machine's own order, unless they
    // read as a number: no process id takes the top byte, which text never leaves 0.
    if (content.size() == 4 && content.back() == '\0') {
        qint32 pid = 0;
        std::memcpy(&pid, content.constData(), sizeof pid);
        return pid > 0 ? pid : 0;
    }
    qsizetype at = 0;
    while (at < content.size() && (content[at] == ' ' || content[at] == '\t'))
        ++at;
    qsizetype end = at;
    while (end < content.size() && end - at < 10 && std::isdigit(uchar(content[end])))
        ++end;
    // The number ends the content, its line, or its word (minicom's name and user follow it).
    if (end == at || (end < content.size() && !std::isspace(uchar(content[end]))))
        return 0;
    return content.mid(at, end - at).toLongLong();
}

QList<qint64> processIds()
{
    QList<qint64> pids;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (ok)
            pids.append(pid);
    }
    return pids;
}

} // namespace

bool isRunning(qint64 pid)
{
    return pid > 0 && (kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

QStringList lockFilesFor(const QString &node, const SystemFiles &files)
{
    const QString name = QFileInfo(lockFileFor(node)).fileName();
    QStringList paths;
    QStringList folders;
    for (const char *folder : {"/run/lock", "/var/lock"}) {
        const QString path = files.at(QLatin1String(folder));
        const QString found = QFileInfo(path).canonicalFilePath();
        if (found.isEmpty() || folders.contains(found))
            continue;
        folders.append(found);
        paths.append(path + QLatin1Char('/') + name);
    }
    return paths;
}

QList<DeviceLock> deviceLocks(const QString &node, const SystemFiles &files)
{
    QList<DeviceLock> locks;
    for (const QString &path : lockFilesFor(node, files)) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            locks.append({path, lockOwner(file.read(128))});
    }
    return locks;
}

QList<qint64> flockHolders(const QString &path)
{
    QList<qint64> pids;
    struct stat node {};
    if (stat(QFile::encodeName(path).constData(), &node) != 0)
        return pids;
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return pids;
    // "1: FLOCK  ADVISORY  WRITE 4242 00:1a:3 0 EOF": the file by its file system's device
    // (major and minor in hex) and its inode.
    const QByteArray file = QByteArray::number(major(node.st_dev), 16).rightJustified(2, '0') +
                            ':' +
                            QByteArray::number(minor(node.st_dev), 16).rightJustified(2, '0') +
                            ':' + QByteArray::number(quint64(node.st_ino));
    for (QByteArray line = locks.readLine(); !line.isEmpty(); line = locks.readLine()) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // A lock someone waits for ("-> FLOCK ...") has one field more; it holds nothing yet.
        if (fields.size() < 6 || fields[1] != "FLOCK" || fields[5] != file)
            continue;
        bool ok = false;
        const qint64 pid = fields[4].toLongLong(&ok);
        if (ok && pid > 0 && !pids.contains(pid))
            pids.append(pid);
    }
    return pids;
}

QString DeviceUse::holderText() const
{
    QStringList named;
    for (const DeviceHolder &holder : holders)
        named.append(QStringLiteral("%1 (PID %2)").arg(printable(holder.name)).arg(holder.pid));
    if (named.size() < 2)
        return named.value(0);
    const QString last = named.takeLast();
    return named.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

QString lockFileFor(const QString &node)
{
    QString name = node;
    if (name.startsWith(QLatin1String("/dev/")))
        name.remove(0, 5);
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QStringLiteral("/run/lock/LCK..") + name;
}

DeviceUse deviceUse(const QString &node, const SystemFiles &files)
{
    DeviceUse use;
    const auto add = [&use](qint64 pid) {
        for (const DeviceHolder &holder : std::as_const(use.holders)) {
            if (holder.pid == pid)
                return;
        }
        const QString name = processName(pid);
        if (!name.isEmpty())
            use.holders.append({pid, name});
    };

    for (const DeviceLock &lock : deviceLocks(files.shown(node), files)) {
        if (lock.pid == 0) {
            use.namelessLock = files.shown(lock.path);
            continue;
        }
        if (isRunning(lock.pid)) {
            add(lock.pid);
        } else if (use.staleLock.isEmpty()) {
            use.staleLock = files.shown(lock.path);
            use.stalePid = lock.pid;
        }
    }
    for (const qint64 pid : flockHolders(node))
        add(pid);

    struct stat device {};
    if (stat(QFile::encodeName(node).constData(), &device) != 0)
        return use;
    // Another user's open files are not this user's to read; those processes are left out. This
    // process's own descriptors do not keep it from the device; its lock file would.
    for (const qint64 pid : processIds()) {
        if (pid == getpid())
            continue;
        const QString fdDir = QStringLiteral("/proc/%1/fd").arg(pid);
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
        if (processName(pid) == name)
            found.append(pid);
    }
    return found;
}

} // namespace serial
