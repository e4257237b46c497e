// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

class QSocketNotifier;

namespace serial {

// Watches a device's name for it to come back, through inotify and without a timer: the folder
// that holds the name (or, while that folder is gone, as /dev/serial/by-id is when the last
// adapter leaves, the nearest one that is there) and, for a link, the folder of each target
// along the way. Links in /dev/serial come and go this way, and so does any other link a user
// makes. Events about other names in those folders wake the thread but are not reported.
//
// inotify reports what happens from the moment a watch is armed: whoever waits on the watch
// looks at the name once after making it, and after each change of what it watches.
class NameWatch : public QObject {
    Q_OBJECT

public:
    // Throws automation::Error naming `name` and the reason when the system gives no watch (its
    // inotify instances or watches used up).
    explicit NameWatch(const QString &name, QObject *parent = nullptr);
    ~NameWatch() override;
    NameWatch(const NameWatch &) = delete;
    NameWatch &operator=(const NameWatch &) = delete;

    // Also watches the device node `node` (links resolved) for its permissions and, while
    // another program holds it (`held`), for a program that had it open for writing closing it
    // and for the lock files `lockFiles` going; nothing of the kind for an empty `node`. Only
    // that node: the closes of every other device in its folder are not this watch's business.
    // Throws automation::Error when the system gives no watch.
    void watchDevice(const QString &node, bool held, const QStringList &lockFiles);

signals:
    // The name, or where it leads, was made, removed or given other permissions, or (when
    // watched) the holder let the device go: it may be back. Raised for each such event.
    void changed();
    // The folders changed and could not all be watched again (the system's watches used up):
    // the name is not watched as it should be any more. `why` says so, naming the name.
    void broken(const QString &why);

private:
    // Watches the folders that lead from the name to the device as they are now, and the
    // holder's node and lock files. Returns why not, or "".
    QString arm();
    void disarm();
    void onReadable();

    QString m_name;
    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    QString m_node;
    bool m_held = false;
    QStringList m_lockFiles;
    // watch -> the names in its folder that matter; "" for the node watched itself
    QHash<int, QStringList> m_entries;
};

} // namespace serial
