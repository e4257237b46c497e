// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

// SIGTERM, SIGINT and SIGHUP for a program without a window: each is taken from a descriptor
// (signalfd) on the event loop and handed to `stop`, so that the program ends its work in order
// (the port closed, the capture written out) and can say which signal ended it.
class StopSignals : public QObject {
    Q_OBJECT

public:
    // Blocks the signals in the calling thread, and so in every thread it starts from now on:
    // called before any thread starts, since every thread must keep them blocked for the
    // descriptor to get them.
    static void block();

    // With the application object; throws automation::Error when the descriptor cannot be made.
    StopSignals();
    ~StopSignals() override;

    // Called with each signal as it comes, on the event loop.
    void onSignal(std::function<void(int signal)> stop) { m_stop = std::move(stop); }

private:
    void take();

    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    std::function<void(int)> m_stop;
};
