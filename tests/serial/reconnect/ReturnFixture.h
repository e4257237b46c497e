// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "PtyPair.h"
#include "serial/control/OpenLine.h"
#include "serial/reconnect/ReturningLine.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

// A line that goes and returns, on pseudo-terminals behind a name of the test's own (as udev's
// links in /dev/serial/by-id lead to a node), made to lead elsewhere as udev remakes a link:
// removed, then made anew.
class ReturnFixture {
public:
    using State = serial::ReturningLine::State;

    ReturnFixture() : m_name(m_dir.filePath(QStringLiteral("usb-Test_Adapter_0001-if00"))) {}

    bool isValid() const { return m_dir.isValid(); }
    const QString &name() const { return m_name; }

    void pointNameAt(const QString &target)
    {
        QFile::remove(m_name);
        QVERIFY(QFile::link(target, m_name));
    }

    // The line on `path` (the fixture's name unless given), at 19200 baud with room for
    // `limit` bytes, waiting for its return unless `reconnect` is false.
    void open(const QString &path = {}, qint64 limit = 64, bool reconnect = true)
    {
        const auto address =
            serial::PortAddress::parse(QStringLiteral("COM2"), path.isEmpty() ? m_name : path);
        const auto settings = serial::LineSettings::parse(QStringLiteral("19200,N,8,1"));
        m_line = std::make_unique<serial::ReturningLine>(
            serial::openLine(address, settings, limit), address, settings, limit,
            serial::ReturningLine::Options{reconnect, {}});
        m_disconnected.emplace(m_line.get(), &serial::Line::disconnected);
        m_awayChanged.emplace(m_line.get(), &serial::ReturningLine::awayChanged);
        m_back.emplace(m_line.get(), &serial::ReturningLine::back);
    }

    // The line on `device`, which the name leads to.
    void openOn(const PtyPair &device)
    {
        pointNameAt(device.slavePath());
        open();
    }

    serial::ReturningLine &line() { return *m_line; }
    State state() const { return m_line->state(); }
    int disconnections() const { return int(m_disconnected->count()); }
    int awayChanges() const { return int(m_awayChanged->count()); }
    int returns() const { return int(m_back->count()); }

    static speed_t speedOf(const PtyPair &pty)
    {
        const termios line = pty.slaveTermios();
        return cfgetospeed(&line);
    }

private:
    QTemporaryDir m_dir;
    QString m_name;
    std::unique_ptr<serial::ReturningLine> m_line;
    std::optional<QSignalSpy> m_disconnected;
    std::optional<QSignalSpy> m_awayChanged;
    std::optional<QSignalSpy> m_back;
};

// What this process's inotify instances watch, each by the inode it watches and its events,
// as the system lists them in /proc/self/fdinfo.
struct InotifyWatch {
    quint64 inode = 0;
    quint32 mask = 0;
};

inline QList<InotifyWatch> inotifyWatches()
{
    QList<InotifyWatch> watches;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        char target[64] = {};
        if (::readlink(QFile::encodeName(fds.filePath(fd)).constData(), target,
                       sizeof target - 1) <= 0 ||
            qstrcmp(target, "anon_inode:inotify") != 0)
            continue;
        QFile info(QStringLiteral("/proc/self/fdinfo/") + fd);
        if (!info.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : info.readAll().split('\n')) {
            if (!line.startsWith("inotify "))
                continue;
            InotifyWatch watch;
            for (const QByteArray &field : line.split(' ')) {
                if (field.startsWith("ino:"))
                    watch.inode = field.sliced(4).toULongLong(nullptr, 16);
                else if (field.startsWith("mask:"))
                    watch.mask = field.sliced(5).toUInt(nullptr, 16);
            }
            watches.append(watch);
        }
    }
    return watches;
}

inline quint64 inodeOf(const QString &path)
{
    struct stat node {};
    return stat(QFile::encodeName(path).constData(), &node) == 0 ? quint64(node.st_ino) : 0;
}
