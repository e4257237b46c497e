// SPDX-License-Identifier: GPL-3.0-or-later
#include "KernelDevices.h"

#include "automation/Error.h"
#include "automation/Printable.h"
#include "serial/ports/DeviceFacts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <libudev.h>

namespace serial {

namespace {

// Turns libudev's events for ttys into changed() signals for one name. The constructor sets up
// context, monitor, filter and socket notifier in that order; from then on the event loop calls
// onReadable(), which drains the socket and asks leadsTo() about the events whose action is not a
// removal. An event matches when the name resolves to its node, or when the name is spelled
// exactly as one of the links udev lists for it.
bool leadsTo(const QString &name, udev_device *device)
{
    const char *node = udev_device_get_devnode(device);
    if (!node)
        return false;
    const QString target = QFileInfo(name).canonicalFilePath();
    if (!target.isEmpty() && target == QFile::decodeName(node))
        return true;
    // The name may be one of the links udev made for the node.
    for (udev_list_entry *link = udev_device_get_devlinks_list_entry(device); link;
         link = udev_list_entry_get_next(link)) {
        if (QFile::decodeName(udev_list_entry_get_name(link)) == name)
            return true;
    }
    return false;
}

} // namespace

KernelDevices::KernelDevices(const QString &name, QObject *parent)
    : QObject(parent), m_name(QDir::cleanPath(QDir::current().absoluteFilePath(name)))
{
    const auto failed = [&](const char *what, int error) {
        return automation::Error(
            QStringLiteral("Cannot watch the kernel's devices for %1 to return: %2: %3")
                .arg(automation::printable(name), QLatin1StringView(what),
                     QString::fromLocal8Bit(std::strerror(error))));
    };
    m_fromUdev = udevRuns();
    m_udev = udev_new();
    if (!m_udev)
        throw failed("udev_new", errno);
    m_monitor = udev_monitor_new_from_netlink(m_udev, m_fromUdev ? "udev" : "kernel");
    if (!m_monitor) {
        // Read before udev_unref(), which may overwrite errno. The destructor does not run when a
        // constructor throws, so each failing path releases by hand what was made so far.
        const int error = errno;
        udev_unref(m_udev);
        throw failed("udev_monitor_new_from_netlink", error);
    }
    // The filter has to be in place before receiving is enabled. Both calls return a negative
    // errno on failure, hence -result below.
    int result = udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "tty", nullptr);
    if (result >= 0)
        result = udev_monitor_enable_receiving(m_monitor);
    if (result < 0) {
        udev_monitor_unref(m_monitor);
        udev_unref(m_udev);
        throw failed("udev_monitor_enable_receiving", -result);
    }
    m_notifier = new QSocketNotifier(udev_monitor_get_fd(m_monitor), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &KernelDevices::onReadable);
}

KernelDevices::~KernelDevices()
{
    // The notifier goes before the monitor, whose release closes the descriptor it watches; left
    // to ~QObject as a child, it would go after.
    delete m_notifier;
    udev_monitor_unref(m_monitor);
    udev_unref(m_udev);
}

void KernelDevices::onReadable()
{
    // Matches are counted here and signalled after the loop, which still needs m_monitor: an "add"
    // and a "change" read in one go give two signals.
    int reported = 0;
    // The monitor's socket does not block: each call takes one event until none is left.
    while (udev_device *device = udev_monitor_receive_device(m_monitor)) {
        const char *action = udev_device_get_action(device);
        if (action && std::strcmp(action, "remove") != 0 && leadsTo(m_name, device))
            ++reported;
        udev_device_unref(device);
    }
    // A receiver may end the watch.
    const QPointer<KernelDevices> alive(this);
    for (int i = 0; i < reported && alive; ++i)
        emit changed();
}

} // namespace serial
