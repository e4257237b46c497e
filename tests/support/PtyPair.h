// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ScopedEnv.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <termios.h>

// How long a test waits for what is on its way (bytes on the line, an event, a state the
// control reaches) before it counts as lost.
inline constexpr int arrivalTimeoutMs = 10000;

// A pseudo-terminal pair standing in for a serial line. The test holds the master end as the
// far end of the line; while the pair lives, the environment variable COM<port> names the
// slave, so the control opens it as that port, and afterwards holds what it held before. The pair
// also keeps a descriptor of the slave of its own, to look at the line's settings and at the bytes
// the kernel holds for the control.
class PtyPair {
public:
    explicit PtyPair(int port = 2);
    ~PtyPair();
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    bool isValid() const { return m_master >= 0; }
    const QString &slavePath() const { return m_slavePath; }
    int port() const { return m_port; }
    // The far end's descriptor (non-blocking), for a loop that waits on it.
    int masterFd() const { return m_master; }

    // Far end: writes every byte, waiting while the line is full.
    void write(QByteArrayView bytes);
    // Far end: reads exactly `count` bytes, running the event loop while they are on their
    // way; returns what arrived when the time runs out.
    QByteArray read(qsizetype count, int timeoutMs = arrivalTimeoutMs);
    // Far end: whatever is there now.
    QByteArray readAvailable();

    // Bytes the kernel holds for the reader of the slave end.
    qsizetype heldForSlave() const;
    // Waits (without running the event loop) until the kernel holds `count` bytes for the
    // slave end, so they can arrive at the control all at once.
    bool waitUntilHeldForSlave(qsizetype count, int timeoutMs = arrivalTimeoutMs) const;

    termios slaveTermios() const;
    // Whether this kernel lets a pseudo-terminal take parity and character sizes other than 8
    // bits (Linux 6.x does not; a real serial port does).
    bool takesParityAndCharacterSize() const;

    // The far end is disconnected: the master closes, and the kernel hangs up the slave end.
    void disconnect();

    // Far end: stops taking what the slave end sends (true), as a device holding its flow
    // control off would, or takes it again (false). Meanwhile the control's writes wait.
    void stall(bool stalled);

private:
    int m_port;
    int m_master = -1;
    int m_slave = -1;
    QString m_slavePath;
    std::optional<ScopedEnv> m_portVariable;
};
