// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "PtyPair.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

#include <functional>

// Delivers what has been queued on the event loop so far (a control's events go one per turn);
// what has not been queued yet is not waited for.
inline void deliverQueued()
{
    for (int turn = 0; turn < 10; ++turn)
        QCoreApplication::processEvents();
}

// Runs the event loop until `done` holds or the time is up.
inline bool spinUntil(const std::function<bool()> &done, int timeoutMs = arrivalTimeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}
