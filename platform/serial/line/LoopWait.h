// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDeadlineTimer>

#include <functional>

class QEventLoop;

namespace serial {

// How a line's call waits for the far end (a server's answer) without stopping the window: in
// a local event loop that leaves user input queued, so that painting, timers and sockets go on
// but no click, key or request to close runs a handler until the call returns. The control
// delivers none of its own events inside a property call either (CommControl), so a wait
// needs no one's help and tells no one. It is the one place where the serial control runs the
// event loop inside a call.
class LoopWait {
public:
    enum class End {
        Done,     // `finished` said so
        TimedOut, // the deadline passed first
        Quitting, // the program is ending: its event loops were told to exit
    };

    LoopWait() = default;
    LoopWait(const LoopWait &) = delete;
    LoopWait &operator=(const LoopWait &) = delete;

    // Runs the loop until `finished` returns true, asking it first and again after each
    // wake(). `finished` may throw to end the wait with an error.
    End until(const std::function<bool()> &finished, QDeadlineTimer deadline);
    // What the wait may be waiting for has happened: ask again.
    void wake();
    bool isWaiting() const { return m_loop != nullptr; }

private:
    QEventLoop *m_loop = nullptr;
};

} // namespace serial
