// SPDX-License-Identifier: GPL-3.0-or-later
#include "NameWatch.h"

#include "automation/Error.h"
#include "automation/Printable.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

namespace serial {

namespace {

// Links followed from the name at most, as the system itself gives up on a loop.
constexpr int linkLimit = 40;

constexpr uint32_t entryEvents =
    IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_ATTRIB | IN_ONLYDIR;
constexpr uint32_t folderEvents = IN_DELETE_SELF | IN_MOVE_SELF;

} // namespace

NameWatch::NameWatch(const QString &name, QObject *parent)
    : QObject(parent), m_name(QDir::cleanPath(QDir::current().absoluteFilePath(name)))
{
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0)
        throw automation::Error(
            QStringLiteral("Cannot watch %1 for the device's return: %2")
                .arg(automation::printable(name), QString::fromLocal8Bit(std::strerror(errno))));
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &NameWatch::onReadable);
    arm();
}

NameWatch::~NameWatch()
{
    delete m_notifier;
    ::close(m_fd);
}

void NameWatch::setWatchingCloses(bool watching)
{
    if (watching == m_watchingCloses)
        return;
    m_watchingCloses = watching;
    arm();
}

void NameWatch::disarm()
{
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it)
        inotify_rm_watch(m_fd, it.key());
    m_entries.clear();
}

void NameWatch::arm()
{
    disarm();
    const uint32_t mask =
        entryEvents | folderEvents | (m_watchingCloses ? IN_CLOSE_WRITE | IN_CLOSE_NOWRITE : 0);
    QString path = m_name;
    for (int links = 0; links <= linkLimit; ++links) {
        // The nearest folder on the way that is there, and the name in it that leads on.
        QString folder = QFileInfo(path).path();
        QString entry = QFileInfo(path).fileName();
        while (!QFileInfo(folder).isDir() && folder != QLatin1String("/")) {
            entry = QFileInfo(folder).fileName();
            folder = QFileInfo(folder).path();
        }
        const int watch = inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), mask);
        if (watch >= 0 && !m_entries[watch].contains(entry))
            m_entries[watch].append(entry);
        if (QFileInfo(path).path() != folder)
            return; // the rest of the way is not there yet
        const QFileInfo info(path);
        if (!info.isSymLink())
            return;
        path = QDir::cleanPath(info.symLinkTarget());
    }
}

void NameWatch::onReadable()
{
    alignas(inotify_event) char buffer[4096];
    int reported = 0;
    bool rearm = false;
    for (;;) {
        const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
        if (length <= 0)
            break;
        for (ssize_t at = 0; at < length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            at += ssize_t(sizeof(inotify_event)) + event->len;
            if (event->mask & IN_Q_OVERFLOW) {
                rearm = true; // events were lost: any of them may have mattered
                ++reported;
                continue;
            }
            const auto entries = m_entries.constFind(event->wd);
            if (entries == m_entries.cend())
                continue; // a watch dropped since
            if (event->mask & folderEvents) {
                rearm = true;
                ++reported;
                continue;
            }
            const QString name = event->len > 0 ? QFile::decodeName(event->name) : QString();
            if (!entries->contains(name))
                continue;
            ++reported;
            rearm = true;
        }
    }
    // A link made or removed may lead elsewhere now; a folder made may hold the next step.
    if (rearm)
        arm();
    // A receiver may end the watch.
    const QPointer<NameWatch> alive(this);
    for (int i = 0; i < reported && alive; ++i)
        emit changed();
}

} // namespace serial
