// SPDX-License-Identifier: GPL-3.0-or-later
#include "NameWatch.h"

#include "automation/Error.h"
#include "automation/Printable.h"
#include "serial/ports/SystemFiles.h"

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
// A device node: udev gives it another group or mode, or (watched while another program holds
// it) a program that had it open for writing lets it go. This program's tries that find it held
// open it for reading only (DeviceClaim), and their closes do not wake that watch.
constexpr uint32_t nodeEvents = IN_ATTRIB | IN_DELETE_SELF;
constexpr uint32_t holderEvents = IN_CLOSE_WRITE;

QString cannotWatch(const QString &name, int error)
{
    return QStringLiteral("Cannot watch %1 for the device's return: %2")
        .arg(printable(name), QString::fromLocal8Bit(std::strerror(error)));
}

// Failures that say the system has no watch to give; any other (a folder gone or closed to
// this user meanwhile) leaves that step unwatched, and the next change of the folders above it
// arms the watch again.
bool watchesUsedUp(int error)
{
    return error == ENOSPC || error == ENOMEM;
}

} // namespace

NameWatch::NameWatch(const QString &name, QObject *parent)
    : QObject(parent), m_name(QDir::cleanPath(QDir::current().absoluteFilePath(name)))
{
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0)
        throw automation::Error(cannotWatch(name, errno));
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &NameWatch::onReadable);
    if (const QString why = arm(); !why.isEmpty()) {
        delete m_notifier;
        ::close(m_fd);
        throw automation::Error(why);
    }
}

NameWatch::~NameWatch()
{
    delete m_notifier;
    ::close(m_fd);
}

void NameWatch::watchDevice(const QString &node, bool held, const QStringList &lockFiles)
{
    held = held && !node.isEmpty();
    const QStringList locks = held ? lockFiles : QStringList();
    if (node == m_node && held == m_held && locks == m_lockFiles)
        return;
    m_node = node;
    m_held = held;
    m_lockFiles = locks;
    if (const QString why = arm(); !why.isEmpty())
        throw automation::Error(why);
}

void NameWatch::disarm()
{
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it)
        inotify_rm_watch(m_fd, it.key());
    m_entries.clear();
}

QString NameWatch::arm()
{
    disarm();
    const auto add = [this](const QString &path, uint32_t mask, const QString &entry) {
        const int watch = inotify_add_watch(m_fd, QFile::encodeName(path).constData(), mask);
        if (watch < 0)
            return watchesUsedUp(errno) ? cannotWatch(m_name, errno) : QString();
        if (!m_entries[watch].contains(entry))
            m_entries[watch].append(entry);
        return QString();
    };
    QString path = m_name;
    for (int links = 0; links <= linkLimit; ++links) {
        // The nearest folder on the way that is there, and the name in it that leads on.
        QString folder = QFileInfo(path).path();
        QString entry = QFileInfo(path).fileName();
        while (!QFileInfo(folder).isDir() && folder != QLatin1String("/")) {
            entry = QFileInfo(folder).fileName();
            folder = QFileInfo(folder).path();
        }
        if (const QString why = add(folder, entryEvents | folderEvents, entry); !why.isEmpty())
            return why;
        if (QFileInfo(path).path() != folder)
            break; // the rest of the way is not there yet
        const QFileInfo info(path);
        if (!info.isSymLink())
            break;
        path = QDir::cleanPath(info.symLinkTarget());
    }
    if (m_node.isEmpty())
        return {};
    for (const QString &lockFile : std::as_const(m_lockFiles)) {
        const QFileInfo lock(lockFile);
        if (const QString why = add(lock.path(), entryEvents | folderEvents, lock.fileName());
            !why.isEmpty())
            return why;
    }
    return add(m_node, nodeEvents | (m_held ? holderEvents : 0), QString());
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
    QString broke;
    if (rearm)
        broke = arm();
    // A receiver may end the watch.
    const QPointer<NameWatch> alive(this);
    for (int i = 0; i < reported && alive; ++i)
        emit changed();
    if (alive && !broke.isEmpty())
        emit broken(broke);
}

} // namespace serial
