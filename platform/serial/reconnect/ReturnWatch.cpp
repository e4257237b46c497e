// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReturnWatch.h"

#include "KernelDevices.h"
#include "NameWatch.h"
#include "automation/Error.h"
#include "serial/CommConstants.h"
#include "serial/LogCategory.h"

#include <QTcpSocket>

#include <algorithm>

namespace serial {

ReturnWatch::ReturnWatch(const PortAddress &address, bool kernelDevice, QObject *parent)
    : QObject(parent), m_address(address)
{
    if (address.isNetwork()) {
        m_delay = reconnectFirstRetry;
        m_retry.setSingleShot(true);
        connect(&m_retry, &QTimer::timeout, this, &ReturnWatch::callServer);
        m_callTimeout.setSingleShot(true);
        connect(&m_callTimeout, &QTimer::timeout, this, [this] {
            hangUp();
            failed(false);
        });
        m_retry.start(m_delay);
        return;
    }
    m_name = std::make_unique<NameWatch>(address.path);
    connect(m_name.get(), &NameWatch::changed, this, &ReturnWatch::maybeBack);
    if (!kernelDevice)
        return; // a pseudo-terminal, or a name for nothing the kernel tells of
    try {
        m_devices = std::make_unique<KernelDevices>(address.path);
    } catch (const automation::Error &e) {
        // The name alone still brings it back, only perhaps before udev is done with it.
        qCWarning(lcSerial, "%s", qPrintable(e.text()));
        return;
    }
    connect(m_devices.get(), &KernelDevices::changed, this, &ReturnWatch::maybeBack);
}

ReturnWatch::~ReturnWatch()
{
    if (m_call)
        m_call->disconnect(this);
}

void ReturnWatch::callServer()
{
    m_call = std::make_unique<QTcpSocket>();
    connect(m_call.get(), &QTcpSocket::connected, this, [this] {
        m_callTimeout.stop();
        emit maybeBack();
    });
    // Refused, no such host, or ended before the line took it over: called again later.
    connect(m_call.get(), &QTcpSocket::errorOccurred, this, [this] {
        hangUp();
        failed(false);
    });
    m_callTimeout.start(networkOpenTimeout);
    m_call->connectToHost(m_address.host, m_address.port);
}

void ReturnWatch::hangUp()
{
    m_callTimeout.stop();
    if (!m_call)
        return;
    m_call->disconnect(this);
    m_call->abort();
    // It may be the socket whose signal runs this.
    m_call.release()->deleteLater();
}

std::unique_ptr<QTcpSocket> ReturnWatch::takeConnection()
{
    if (!m_call || m_call->state() != QAbstractSocket::ConnectedState)
        return nullptr;
    m_call->disconnect(this);
    return std::move(m_call);
}

void ReturnWatch::failed(bool present)
{
    if (m_name) {
        m_name->setWatchingCloses(present);
        return;
    }
    m_delay = std::min(m_delay * 2, std::chrono::milliseconds(reconnectLongestRetry));
    m_retry.start(m_delay);
}

} // namespace serial
