// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// What a test needs to point the program at the files a user may name: a disk that fills, and
// a look at a folder that shows whether anything in it changed.

// A small file system in memory, mounted at an empty folder in a mount namespace of the test
// process's own: nothing outside the process sees it, and it goes with the process, also when
// a test dies half-way. Device nodes made in it can be opened. Only root may mount; elsewhere
// error() says why, for the test to skip.
class PrivateTmpfs {
public:
    PrivateTmpfs(const QString &folder, qint64 bytes)
    {
        static const QString ownNamespace = enterOwnMountNamespace();
        if (!ownNamespace.isEmpty()) {
            m_error = ownNamespace;
            return;
        }
        const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
        m_folder = QFile::encodeName(folder);
        if (::mount("serialtry-test", m_folder.constData(), "tmpfs", MS_NOSUID,
                    options.constData()) != 0) {
            m_error = QStringLiteral("cannot mount a tmpfs at %1: %2")
                          .arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
            m_folder.clear();
        }
    }
    ~PrivateTmpfs()
    {
        if (!m_folder.isEmpty())
            ::umount2(m_folder.constData(), MNT_DETACH);
    }
    PrivateTmpfs(const PrivateTmpfs &) = delete;
    PrivateTmpfs &operator=(const PrivateTmpfs &) = delete;

    bool isValid() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }

private:
    // Threads the process already has stay where they are; those the calling thread starts
    // from now on, and the programs it starts, come along.
    static QString enterOwnMountNamespace()
    {
        if (::geteuid() != 0)
            return QStringLiteral("only root can mount a file system of the test's own");
        if (::unshare(CLONE_NEWNS) != 0)
            return QStringLiteral("cannot have a mount namespace of the test's own: %1")
                .arg(QString::fromLocal8Bit(std::strerror(errno)));
        // Mounts made from here on are not passed back to the namespace it came from.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return QStringLiteral("cannot make the test's mounts private: %1")
                .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return {};
    }

    QByteArray m_folder;
    QString m_error;
};

// Every entry under `folder` (not following links), with what would show a change: its type,
// mode, size, device numbers and inode.
inline QStringList folderState(const QString &folder)
{
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat status {};
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
            entries << path + QStringLiteral(" gone");
            continue;
        }
        entries << QStringLiteral("%1 mode %2 size %3 device %4,%5 inode %6")
                       .arg(path)
                       .arg(status.st_mode, 0, 8)
                       .arg(status.st_size)
                       .arg(major(status.st_rdev))
                       .arg(minor(status.st_rdev))
                       .arg(status.st_ino);
    }
    entries.sort();
    return entries;
}

// Fills the pipe that `writer` writes into and `reader` reads from until it holds `capacity`
// bytes, all it takes (F_SETPIPE_SZ gives it): from then on every write into it waits, whoever
// makes it. What another writer puts in meanwhile counts. False when a call failed.
inline bool fillPipe(int writer, int reader, int capacity)
{
    // A write either fits in whole or waits; another writer's write in between only takes
    // some of the room, and the next turn fills what is left.
    for (int turn = 0; turn < 1000; ++turn) {
        int held = 0;
        if (::ioctl(reader, FIONREAD, &held) != 0)
            return false;
        if (held >= capacity)
            return true;
        const QByteArray filler(capacity - held, 'f');
        if (::write(writer, filler.constData(), size_t(filler.size())) < 0 && errno != EAGAIN &&
            errno != EINTR)
            return false;
    }
    return false;
}
