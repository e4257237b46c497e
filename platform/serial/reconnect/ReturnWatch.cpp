// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReturnWatch.h"

#include "KernelDevices.h"
#include "NameWatch.h"
#include "automation/Error.h"
#include "serial/CommConstants.h"
#include "serial/LogCategory.h"

#include <algorithm>

namespace serial {

// Raises maybeBack() when a lost line is worth another try. For a network address a single-shot
// timer does so, and failed() starts it again with a longer wait; for a device it is the name
// watch, the kernel's events where they can be had, and a queued look at the start. While the name
// cannot be watched, m_unwatched holds the reason and m_look ticks instead, each tick trying to
// set up the watch anew.
ReturnWatch::ReturnWatch(const PortAddress &address, bool kernelDevice, QObject *parent)
    : QObject(parent), m_address(address)
{
    if (address.isNetwork()) {
        m_delay = reconnectFirstRetry;
        m_retry.setSingleShot(true);
        connect(&m_retry, &QTimer::timeout, this, &ReturnWatch::maybeBack);
        m_retry.start(m_delay);
        return;
    }
    m_look.setInterval(unwatchedLookInterval);
    connect(&m_look, &QTimer::timeout, this, &ReturnWatch::onLookInterval);
    makeNameWatch();
    if (kernelDevice) {
        try {
            m_devices = std::make_unique<KernelDevices>(address.path);
            connect(m_devices.get(), &KernelDevices::changed, this, &ReturnWatch::maybeBack);
        } catch (const automation::Error &e) {
            // The name alone still brings it back, only perhaps before udev is done with it.
            qCWarning(lcSerial, "%s", qPrintable(e.text()));
        }
    }
    // Covers a device that returned before the watches were armed; queued, so that the owner can
    // connect first.
    lookSoon();
}

ReturnWatch::~ReturnWatch() = default;

bool ReturnWatch::makeNameWatch()
{
    try {
        auto watch = std::make_unique<NameWatch>(m_address.path);
        // A watch made anew takes over the node last given. It moves into m_name only once armed
        // for that too.
        if (!m_node.isEmpty())
            watch->watchDevice(m_node, m_held, m_lockFiles);
        m_name = std::move(watch);
    } catch (const automation::Error &e) {
        m_unwatched = e.text();
        m_look.start();
        return false;
    }
    connect(m_name.get(), &NameWatch::changed, this, &ReturnWatch::maybeBack);
    connect(m_name.get(), &NameWatch::broken, this, &ReturnWatch::onNameWatchBroken);
    m_unwatched.clear();
    m_look.stop();
    return true;
}

void ReturnWatch::onNameWatchBroken(const QString &why)
{
    // The watch that says so goes once its signal is over.
    m_name.release()->deleteLater();
    m_unwatched = why;
    m_look.start();
    emit watchChanged();
}

void ReturnWatch::onLookInterval()
{
    if (makeNameWatch())
        emit watchChanged();
    // Raised even when the watch was just regained, since a change before that went unseen.
    emit maybeBack();
}

void ReturnWatch::watchDevice(const QString &node, bool held, const QStringList &lockFiles)
{
    // Ends the cycle of tries: a refused try calls this, lookSoon() below causes one more, and if
    // that is refused alike, nothing further is queued. Lock files count only while the device is
    // held.
    if (m_address.isNetwork() ||
        (node == m_node && held == m_held && (!held || lockFiles == m_lockFiles)))
        return;
    m_node = node;
    m_held = held;
    m_lockFiles = lockFiles;
    if (m_name) {
        try {
            m_name->watchDevice(m_node, m_held, m_lockFiles);
        } catch (const automation::Error &e) {
            m_name.reset();
            m_unwatched = e.text();
            m_look.start();
            emit watchChanged();
        }
    }
    lookSoon();
}

void ReturnWatch::failed()
{
    // With a first wait of w, the waits are w, 2w, 4w and so on up to the limit.
    m_delay = std::min(m_delay * 2, std::chrono::milliseconds(reconnectLongestRetry));
    m_retry.start(m_delay);
}

void ReturnWatch::lookSoon()
{
    QMetaObject::invokeMethod(this, &ReturnWatch::maybeBack, Qt::QueuedConnection);
}

} // namespace serial
