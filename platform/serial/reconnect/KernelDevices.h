// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>

class QSocketNotifier;
struct udev;
struct udev_monitor;

namespace serial {

// Watches the kernel's serial devices (its tty class) for the one a name leads to coming or
// changing, through libudev's monitor and without a timer. While udev runs, its events are
// taken: each comes once udev is done with the device, its node given the group and mode its
// rules set and its links in /dev/serial made, where the node itself (which inotify sees) is
// made by the kernel before, still root's alone. Without udev (a minimal system) the kernel's
// own events are taken. The monitor's filter runs in the kernel for udev's events, so events of
// other kinds of device do not wake the process; the kernel's own pass it, and are looked at
// and dropped here.
class KernelDevices : public QObject {
    Q_OBJECT

public:
    // Throws automation::Error naming `name` and the reason when the system gives no monitor.
    explicit KernelDevices(const QString &name, QObject *parent = nullptr);
    ~KernelDevices() override;
    KernelDevices(const KernelDevices &) = delete;
    KernelDevices &operator=(const KernelDevices &) = delete;

    // Whether the events come from udev, else from the kernel.
    bool fromUdev() const { return m_fromUdev; }

signals:
    // A serial device was added or changed, and the name leads to its node (or is one of its
    // links): it may be back.
    void changed();

private:
    void onReadable();

    QString m_name;
    bool m_fromUdev = false;
    udev *m_udev = nullptr;
    udev_monitor *m_monitor = nullptr;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace serial
