// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <sys/ioctl.h>

namespace fakemodem {
struct State;
}

// The far end of a simulated modem device. While it lives, the pseudo-terminal slave at
// `slavePath` answers the modem ioctls (TIOCMGET, TIOCMSET, TIOCMBIS, TIOCMBIC, TIOCMIWAIT,
// TIOCGICOUNT) as a serial port's driver does, in every process that has the fake library
// preloaded with SERIALTRY_FAKEMODEM_DIR naming the same folder (CTest runs the tests that
// need it so, see serialtry_preload_fakemodem). Other pseudo-terminals stay plain.
//
// This object drives the far end's lines, TIOCM_CTS, TIOCM_DSR, TIOCM_CD and TIOCM_RI, and
// tells how the device was used. It may live in another process than the one using the device.
class FakeModem {
public:
    enum Lack {
        LacksNothing = 0,
        LacksWait = 1,  // TIOCMIWAIT fails with ENOTTY
        LacksCount = 2, // TIOCGICOUNT fails with ENOTTY
    };

    explicit FakeModem(const QString &slavePath, int lacks = LacksNothing);
    // The device is removed: a TIOCMIWAIT still asleep on it fails with EIO, and so does every
    // later modem call on the slave, as on a serial port that was unplugged. (A FakeModem made
    // on the same slave again makes it a modem device again.)
    ~FakeModem();
    FakeModem(const FakeModem &) = delete;
    FakeModem &operator=(const FakeModem &) = delete;

    bool isValid() const { return m_state != nullptr; }
    // Why the device could not be made, when it is not valid.
    const QString &error() const { return m_error; }

    // Whether this process has the fake loaded, and how to load it otherwise.
    static bool preloaded();
    static QString howToPreload();

    // Raises the lines in `on` and lowers those in `off`, all in one step: a waiting TIOCMIWAIT
    // sees them together.
    void setLines(int on, int off);
    void raise(int lines) { setLines(lines, 0); }
    void lower(int lines) { setLines(0, lines); }
    // Raises the lines and lowers them again, in two steps: on RI, one ring.
    void pulse(int lines)
    {
        raise(lines);
        lower(lines);
    }

    // Turns each of `lines` over `times` times (up if down, down if up, and so on), all in one
    // step: a waiting TIOCMIWAIT sees every change at once, as a watch does that looks less
    // often than the lines move, and the counters count each. On RI two turns are one ring.
    void toggle(int lines, int times);

    // Makes the change setLines(on, off) makes inside the next TIOCGICOUNT call, right after
    // it has read the counters and before it returns: a change that lands between a program's
    // reading of the counters and whatever it does next.
    void setLinesAfterNextCount(int on, int off);

    // TIOCMGET's answer: the far end's lines, and DTR and RTS as the program set them.
    int lines() const;

    struct Counts {
        quint32 cts = 0;
        quint32 dsr = 0;
        quint32 rng = 0;
        quint32 dcd = 0;
    };
    // TIOCGICOUNT's counters.
    Counts counts() const;

    quint32 waitCalls() const; // TIOCMIWAIT calls made so far
    // TIOCMIWAIT calls waiting now. Each has noted the counters: any change from now on ends it.
    int waitersBlocked() const;
    quint32 waitWakeups() const; // times an asleep TIOCMIWAIT woke up to look
    quint32 getCalls() const;    // TIOCMGET calls made so far
    quint32 countCalls() const;  // TIOCGICOUNT calls made so far

    // Waits, without running an event loop, until `calls` TIOCMIWAIT calls have been made and
    // one of them is waiting.
    bool waitUntilWaiting(quint32 calls, int timeoutMs = 10000) const;

private:
    void ringBell();

    QString m_path;
    int m_file = -1;
    fakemodem::State *m_state = nullptr;
    QString m_error;
};
