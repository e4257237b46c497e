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
class NameWatch : public QObject {
    Q_OBJECT

public:
    // Throws automation::Error naming `name` and the reason when the system gives no watch.
    explicit NameWatch(const QString &name, QObject *parent = nullptr);
    ~NameWatch() override;
    NameWatch(const NameWatch &) = delete;
    NameWatch &operator=(const NameWatch &) = delete;

    // Also reports when a program closes what the name leads to, for a device another program
    // holds. Off by default: a folder such as /dev sees such closes all the time.
    void setWatchingCloses(bool watching);

signals:
    // The name, or where it leads, was made, removed, given other permissions or (when
    // watched) closed: it may be back. Raised for each such event.
    void changed();

private:
    // Watches the folders that lead from the name to the device as they are now.
    void arm();
    void disarm();
    void onReadable();

    QString m_name;
    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    bool m_watchingCloses = false;
    QHash<int, QStringList> m_entries; // watch -> the names in its folder that matter
};

} // namespace serial
