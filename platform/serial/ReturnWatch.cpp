// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReturnWatch.h"

#include "CommConstants.h"
#include "device/NameWatch.h"

#include <algorithm>

namespace serial {

// Emits maybeBack from one of two sources fixed here: a single-shot timer for a network address, a
// NameWatch for a device path. Only failed() starts the timer again, so an unsuccessful network
// try must be reported there or the retries end.
ReturnWatch::ReturnWatch(const PortAddress &address, QObject *parent) : QObject(parent)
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
}

ReturnWatch::~ReturnWatch() = default;

void ReturnWatch::failed(bool present)
{
    // Set only for a device, so it tells the two kinds apart.
    if (m_name) {
        m_name->setWatchingCloses(present);
        return;
    }
    m_delay = std::min(m_delay * 2, std::chrono::milliseconds(reconnectLongestRetry));
    m_retry.start(m_delay);
}

} // namespace serial
