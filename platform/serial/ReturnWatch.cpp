// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReturnWatch.h"

#include "CommConstants.h"
#include "automation/Error.h"
#include "device/KernelDevices.h"
#include "device/NameWatch.h"

#include <algorithm>

namespace serial {

ReturnWatch::ReturnWatch(const PortAddress &address, bool kernelDevice, QObject *parent)
    : QObject(parent)
{
    if (address.isNetwork()) {
        m_delay = reconnectFirstRetry;
        m_retry.setSingleShot(true);
        connect(&m_retry, &QTimer::timeout, this, &ReturnWatch::maybeBack);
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
        qWarning("serial: %s", qPrintable(e.text()));
        return;
    }
    connect(m_devices.get(), &KernelDevices::changed, this, &ReturnWatch::maybeBack);
}

ReturnWatch::~ReturnWatch() = default;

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
