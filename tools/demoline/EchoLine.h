// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace demoline {

// A virtual null-modem line: a pseudo-terminal pair whose slave end is the device a program
// opens as its port and whose master end, served by this class, sends back every byte it
// receives. The slave starts in raw mode, so a program that opens it without setting it up
// still sees its bytes come back unchanged.
//
// The line keeps a descriptor of its own on the slave for as long as it lives. The program on
// the other end may therefore close and reopen its port at will: the master never sees a
// hangup in between. Both descriptors are close-on-exec, so child programs do not inherit them.
class EchoLine {
public:
    EchoLine(); // throws automation::Error naming the system error
    ~EchoLine();
    EchoLine(const EchoLine &) = delete;
    EchoLine &operator=(const EchoLine &) = delete;

    // The slave's path, e.g. /dev/pts/3: what a program opens to reach this line.
    const QString &devicePath() const { return m_devicePath; }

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

    int m_master = -1;
    int m_slave = -1;
    QString m_devicePath;
    QByteArray m_pending;
    std::uint64_t m_bytesEchoed = 0;
};

} // namespace demoline
