// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

class QSocketNotifier;

namespace toolkit {

// Turns SIGTERM, SIGINT and SIGHUP into a normal end of the event loop, so that a program
// asked to stop (by the desktop session, a terminal or kill) closes its window and releases
// what the window holds (an open serial port and its lock) instead of dying on the spot.
// The signal handler only writes a byte to a pipe; the quit happens on the GUI thread.
class TerminationSignals : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

private:
    void onSignal();

    QSocketNotifier *m_notifier = nullptr;
};

} // namespace toolkit
