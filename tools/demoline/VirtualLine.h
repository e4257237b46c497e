// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>

namespace demoline {

// A virtual null-modem line: a pseudo-terminal pair whose slave end is the device a program
// opens as its port, and whose master end (non-blocking) is the far end, the device's side. The
// slave starts in raw mode, so a program that opens it without setting it up still sees its
// bytes as they were sent.
//
// The line keeps a descriptor of its own on the slave for as long as it lives: the program on
// the other end may close and reopen its port at will, and the master never sees a hangup in
// between. Both descriptors are close-on-exec, so child programs do not inherit them.
class VirtualLine {
public:
    VirtualLine(); // throws automation::Error naming the system error
    ~VirtualLine();
    VirtualLine(const VirtualLine &) = delete;
    VirtualLine &operator=(const VirtualLine &) = delete;

    // The slave's path, e.g. /dev/pts/3: what a program opens to reach this line.
    const QString &devicePath() const { return m_devicePath; }
    // The far end.
    int master() const { return m_master; }

    // Reads what the program sent, up to `most` bytes, handing each part to `take` as it comes.
    // False when no one has the slave open.
    bool read(qsizetype most, const std::function<void(QByteArrayView)> &take);
    // Writes from the front of `pending` what the line takes now, and removes it; how many
    // bytes went. What no one has the slave open for is lost, as on a real line.
    qsizetype write(QByteArray &pending);

private:
    int m_master = -1;
    int m_slave = -1;
    QString m_devicePath;
};

// Throws automation::Error saying `what` failed, with the system's text for `error`.
[[noreturn]] void fail(const QString &what, int error);

} // namespace demoline
