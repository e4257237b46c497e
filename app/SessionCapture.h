// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "toolkit/CaptureSwitch.h"

#include <QObject>

namespace serial {
class Capture;
}

// The capture of the program's serial session (the one main() hands the serial controls) as
// the log's menu and the command line turn it on and off. A capture that fails, at the start or
// later, is shown by the application's default report (a message box and stderr), once, and
// everything else goes on; at the program's end, on stderr alone. A capture file deleted or
// renamed while it runs is said once on stderr.
class SessionCapture : public QObject, public toolkit::CaptureSwitch {
    Q_OBJECT

public:
    explicit SessionCapture(serial::Capture &capture, QObject *parent = nullptr);
    // Writes out what waits and closes the file, giving up on a file that does not take it
    // (Capture::stop()).
    ~SessionCapture() override;

    bool capturing() const override;
    void startCapture(const QString &path) override;
    void stopCapture() override;

    // For the command line: starts capturing to `path`, reporting a failure once the event
    // loop runs (over the window) instead of throwing.
    void startLater(const QString &path);

private:
    void report(const QString &text);
    void note(const QString &text);

    serial::Capture &m_capture;
    bool m_ending = false;
};
