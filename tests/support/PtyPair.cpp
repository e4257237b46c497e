// SPDX-License-Identifier: GPL-3.0-or-later
#include "PtyPair.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

QByteArray variableName(int port)
{
    return QByteArray("COM") + QByteArray::number(port);
}

} // namespace

// When openpty() fails, both descriptors stay -1, isValid() is false and the environment is left
// as it was.
PtyPair::PtyPair(int port) : m_port(port)
{
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return;
    // readAvailable() reads until nothing is left and write() turns the event loop when the line
    // is full; on a blocking master both would hang instead.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    // A program the test starts must not inherit the master: its copy would keep the line up after
    // disconnect().
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    m_master = master;
    m_slave = slave;
    m_slavePath = QFile::decodeName(ttyname(slave));
    m_portVariable.emplace(variableName(m_port).constData(), QFile::encodeName(m_slavePath));
}

PtyPair::~PtyPair()
{
    disconnect();
    if (m_slave >= 0)
        ::close(m_slave);
}

void PtyPair::write(QByteArrayView bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_master, bytes.data() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
        } else if (n < 0 && errno == EAGAIN) {
            // The line is full until the control reads: let it.
            QCoreApplication::processEvents();
            // Waits at most 10 ms for room, so that the event loop soon gets another turn.
            pollfd p{m_master, POLLOUT, 0};
            poll(&p, 1, 10);
        } else if (n < 0 && errno != EINTR) {
            qFatal("write to the far end of %s failed: %s", qPrintable(m_slavePath),
                   strerror(errno));
        }
    }
}

QByteArray PtyPair::read(qsizetype count, int timeoutMs)
{
    QByteArray got;
    const QDeadlineTimer deadline(timeoutMs);
    while (got.size() < count && !deadline.hasExpired()) {
        // Everything there is taken, so the result can exceed `count`: asked for 4 bytes with 10
        // waiting, it returns all 10.
        got += readAvailable();
        if (got.size() >= count)
            break;
        // QSerialPort writes from the event loop.
        QCoreApplication::processEvents();
        pollfd p{m_master, POLLIN, 0};
        poll(&p, 1, 10);
    }
    return got;
}

QByteArray PtyPair::readAvailable()
{
    QByteArray got;
    char chunk[4096];
    // Ends at the first read that gives nothing, be it an empty line, a hang-up or an error; none
    // of them is told apart.
    for (;;) {
        const ssize_t n = ::read(m_master, chunk, sizeof chunk);
        if (n <= 0)
            break;
        got.append(chunk, n);
    }
    return got;
}

// Asks for the count without taking the bytes from the control. The -1 of a failed call is below
// any count, so waitUntilHeldForSlave() goes on waiting until its time runs out.
qsizetype PtyPair::heldForSlave() const
{
    int count = 0;
    if (ioctl(m_slave, TIOCINQ, &count) != 0)
        return -1;
    return count;
}

bool PtyPair::waitUntilHeldForSlave(qsizetype count, int timeoutMs) const
{
    const QDeadlineTimer deadline(timeoutMs);
    while (heldForSlave() < count) {
        if (deadline.hasExpired())
            return false;
        usleep(1000);
    }
    return true;
}

termios PtyPair::slaveTermios() const
{
    termios t{};
    tcgetattr(m_slave, &t);
    return t;
}

bool PtyPair::takesParityAndCharacterSize() const
{
    const termios before = slaveTermios();
    termios asked = before;
    // The size bits are cleared first because CS8 has all of them set: adding CS7 to it would
    // leave CS8.
    asked.c_cflag = (asked.c_cflag & ~CSIZE) | CS7 | PARENB;
    tcsetattr(m_slave, TCSANOW, &asked);
    // tcsetattr() succeeds when it could make any of the changes, so only reading the settings
    // back shows which were taken. The old settings are then put back.
    const termios got = slaveTermios();
    tcsetattr(m_slave, TCSANOW, &before);
    return (got.c_cflag & (CSIZE | PARENB)) == (CS7 | PARENB);
}

// The suspended output belongs to the terminal, not to this descriptor, so it also stops what the
// control writes through its own.
void PtyPair::stall(bool stalled)
{
    tcflow(m_slave, stalled ? TCOOFF : TCOON);
}

// The pair's slave descriptor stays open, so its settings can still be asked for. A second call
// does nothing, which lets the destructor follow a test's own call.
void PtyPair::disconnect()
{
    if (m_master >= 0) {
        ::close(m_master);
        m_master = -1;
    }
}
