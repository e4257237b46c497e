// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "serial/line/PortAddress.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <memory>

namespace serial {

class KernelDevices;
class NameWatch;

// Waits for a line that went away to come back, and says when it may have (maybeBack());
// whoever tries it then tells the watch what it found.
//
// A device is watched by its name (NameWatch), and a device of the kernel's also through the
// kernel's device events (KernelDevices), which come once udev has given the node its
// permissions and links: nothing wakes while nothing changes there. A watch sees only what
// happens once it is armed, so the watch says maybeBack() once right after it is made, and
// again whenever what it watches changes, for whatever happened before. While the device is
// there but held by another program, its own node and lock files are watched too, for that
// program letting it go (watchDevice()).
//
// When the system gives no watch (its inotify instances or watches used up), the name is
// looked at once a second until a watch can be had: the only polling there is, and only then.
// unwatched() says why meanwhile.
//
// A line on another machine gives no sign: its server is tried after reconnectFirstRetry, then
// at twice the last wait, up to reconnectLongestRetry, each failed try told by failed().
class ReturnWatch : public QObject {
    Q_OBJECT

public:
    // `kernelDevice`: the name led to a device of the kernel's when it was opened.
    ReturnWatch(const PortAddress &address, bool kernelDevice, QObject *parent = nullptr);
    ~ReturnWatch() override;

    // Also watches the device node `node` (links resolved) for its permissions and, while
    // another program holds it (`held`), the node and its lock files `lockFiles` for that
    // program letting it go; an empty `node` ends that watch.
    void watchDevice(const QString &node, bool held, const QStringList &lockFiles);

    // A line on another machine could not be opened: the next try comes after a longer wait.
    void failed();

    // Why the name is not watched, and looked at once a second instead; "" while it is.
    const QString &unwatched() const { return m_unwatched; }

signals:
    void maybeBack();
    // unwatched() changed.
    void watchChanged();

private:
    // Makes the name's watch; false (and unwatched() says why) when the system gives none.
    bool makeNameWatch();
    void onNameWatchBroken(const QString &why);
    void onLookInterval();
    // maybeBack() from the loop, for the look after arming.
    void lookSoon();

    PortAddress m_address;
    std::unique_ptr<NameWatch> m_name;
    std::unique_ptr<KernelDevices> m_devices;
    QString m_node;
    bool m_held = false;
    QStringList m_lockFiles;
    QString m_unwatched;
    QTimer m_look;  // once a second, while no watch is had
    QTimer m_retry; // a line on another machine: the next try
    std::chrono::milliseconds m_delay{0};
};

} // namespace serial
