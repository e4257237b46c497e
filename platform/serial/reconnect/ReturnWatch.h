// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "serial/line/PortAddress.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>

class QTcpSocket;

namespace serial {

class KernelDevices;
class NameWatch;

// Waits for a line that went away to come back, and says when it may have; whoever tries it
// then says whether that failed. A device is watched by its name (NameWatch), and a device of
// the kernel's also through the kernel's device events (KernelDevices), which come once udev has
// given the node its permissions and links: nothing wakes while nothing changes there. A line on
// another machine gives no sign, so its server is called after reconnectFirstRetry, then at twice
// the last wait, up to reconnectLongestRetry. The call runs on the event loop, within
// networkOpenTimeout, so that a host that does not answer keeps nothing waiting; only a
// connection the server took makes the line seem back, and the line is opened on it
// (takeConnection()).
class ReturnWatch : public QObject {
    Q_OBJECT

public:
    // Throws automation::Error when the device's name cannot be watched. `kernelDevice`: the
    // name led to a device of the kernel's when it was opened.
    ReturnWatch(const PortAddress &address, bool kernelDevice, QObject *parent = nullptr);
    ~ReturnWatch() override;

    // The line could not be opened when it seemed back. `present`: something is there (a
    // device another program holds, or not yet given its permissions), so its being closed
    // is worth a look too.
    void failed(bool present);

    // The connection to the server that made a line on another machine seem back, for the line
    // to take over; null when there is none (any more).
    std::unique_ptr<QTcpSocket> takeConnection();

signals:
    void maybeBack();

private:
    // Calls the server of a line on another machine.
    void callServer();
    // Ends the call under way, if any.
    void hangUp();

    PortAddress m_address;
    std::unique_ptr<NameWatch> m_name;
    std::unique_ptr<KernelDevices> m_devices;
    QTimer m_retry;
    std::unique_ptr<QTcpSocket> m_call; // to the server, until it answers or fails
    QTimer m_callTimeout;
    std::chrono::milliseconds m_delay{0};
};

} // namespace serial
