// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "PortAddress.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>

namespace serial {

class NameWatch;

// Waits for a line that went away to come back, and says when it may have; whoever tries it
// then says whether that failed. A device is watched by its name (NameWatch): nothing wakes
// while nothing changes there. A line on another machine gives no sign, so it is tried again
// after reconnectFirstRetry, then at twice the last wait, up to reconnectLongestRetry.
class ReturnWatch : public QObject {
    Q_OBJECT

public:
    // Throws automation::Error when the device's name cannot be watched.
    explicit ReturnWatch(const PortAddress &address, QObject *parent = nullptr);
    ~ReturnWatch() override;

    // The line could not be opened when it seemed back. `present`: something is there (a
    // device another program holds, or not yet given its permissions), so its being closed
    // is worth a look too.
    void failed(bool present);

    // The wait before the next try of a line on another machine.
    std::chrono::milliseconds retryDelay() const { return m_delay; }

signals:
    void maybeBack();

private:
    std::unique_ptr<NameWatch> m_name;
    QTimer m_retry;
    std::chrono::milliseconds m_delay{0};
};

} // namespace serial
