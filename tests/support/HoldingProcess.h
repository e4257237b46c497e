// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

// Another program holding a device, for as long as it lives or until it lets go: a child
// process of the test's, named as the program it plays (what /proc/PID/comm says), holding the
// device in one of the ways serial programs do.
class HoldingProcess {
public:
    enum class Hold {
        UucpLock,    // a lock file "%10d\n", as lockdev-based tools write it
        BinaryLock,  // a lock file holding the process id as four bytes
        MinicomLock, // "%10d minicom user\n"
        QtLock,      // QLockFile's: the process id, the program and the host on lines of their own
        Flock,       // flock(2) on the device, as picocom and tio take it
        Exclusive,   // the device opened with TIOCEXCL set, as ModemManager and Qt programs do
                     // (cleared again when it lets go, as QSerialPort does)
    };

    HoldingProcess(const QString &device, Hold hold, const QByteArray &name);
    // Lets go, as release() does.
    ~HoldingProcess();
    HoldingProcess(const HoldingProcess &) = delete;
    HoldingProcess &operator=(const HoldingProcess &) = delete;

    // Whether the child holds the device now.
    bool isValid() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }

    // The child lets go (removes its lock file, closes the device) and ends; returns once it
    // has.
    void release();

    static bool isLockFile(Hold hold) { return hold <= Hold::QtLock; }
    // The lock file of `device` ("/dev/pts/3": "/run/lock/LCK..pts_3").
    static QString lockFileOf(const QString &device);
    // The content of the lock file `hold` writes for process `pid`.
    static QByteArray lockContent(Hold hold, pid_t pid, const QByteArray &name);
    // The id of a process that has ended, as a lock file left behind names it.
    static pid_t endedProcess();

private:
    pid_t m_pid = -1;
    int m_release = -1; // closing it tells the child to let go
};
