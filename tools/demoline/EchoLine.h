// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "demoline/VirtualLine.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace demoline {

// The demo line's far end that sends back every byte it receives (see VirtualLine).
class EchoLine {
public:
    EchoLine() = default; // throws automation::Error naming the system error
    EchoLine(const EchoLine &) = delete;
    EchoLine &operator=(const EchoLine &) = delete;

    // The slave's path, e.g. /dev/pts/3: what a program opens to reach this line.
    const QString &devicePath() const { return m_line.devicePath(); }

    // Echoes until wakeFd becomes readable (the caller reads it), sleeping in poll() while the
    // line is idle. Returns at once if wakeFd is already readable. Throws automation::Error
    // when the line or wakeFd fails in a way that waiting cannot mend.
    void serveUntilReadable(int wakeFd);

    // Bytes sent back so far, for the benchmarks' figures.
    std::uint64_t bytesEchoed() const { return m_bytesEchoed; }

private:
    bool readFromLine();
    void writePending();

    // Bytes held back while the slave's input queue is full: the line stops reading until they
    // are out, so a program that does not read cannot make the peer grow without bound.
    static constexpr qsizetype MaxPending = 64 * 1024;
    // How long to wait before looking again while the master reports that nobody has the
    // slave open (EIO or a hangup from poll).
    static constexpr int HangupRetryMs = 100;

    VirtualLine m_line;
    QByteArray m_pending;
    std::uint64_t m_bytesEchoed = 0;
};

} // namespace demoline
