/*
 * Plays the far end of a serial line on the master of a pseudo-terminal pair. The constructor
 * makes the slave raw, so bytes pass unchanged and without echo, and publishes its path in the
 * environment; the destructor removes that variable. The master is non-blocking, so write() and
 * read() poll it in short steps against a deadline, and read() also turns the event loop in
 * between. Hanging up closes the master alone, and the slave descriptor stays open until
 * destruction.
 */
#include "PseudoTerminal.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

PseudoTerminal::PseudoTerminal(int port) : m_port(port)
{
    char name[PATH_MAX] = {};
    if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) {
        m_master = m_slave = -1;
        return;
    }
    termios raw{};
    ::tcgetattr(m_slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(m_slave, TCSANOW, &raw);
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    m_slavePath = QString::fromLocal8Bit(name);
    qputenv(QByteArray("COM") + QByteArray::number(m_port), m_slavePath.toLocal8Bit());
}

PseudoTerminal::~PseudoTerminal()
{
    qunsetenv(QByteArray("COM") + QByteArray::number(m_port));
    hangUp();
    if (m_slave >= 0)
        ::close(m_slave);
}

bool PseudoTerminal::write(const QByteArray &data)
{
    qsizetype done = 0;
    // One limit of ten seconds for the whole of data; progress does not extend it.
    QDeadlineTimer deadline(10000);
    while (done < data.size()) {
        const ssize_t n = ::write(m_master, data.constData() + done, size_t(data.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (deadline.hasExpired())
            return false;
        pollfd p{m_master, POLLOUT, 0};
        ::poll(&p, 1, 50);
    }
    return true;
}

QByteArray PseudoTerminal::read(qsizetype count, int timeoutMs)
{
    QByteArray received;
    QDeadlineTimer deadline(timeoutMs);
    while (received.size() < count && !deadline.hasExpired()) {
        // The program writes from its event loop, so keep that loop turning while waiting.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        pollfd p{m_master, POLLIN, 0};
        if (::poll(&p, 1, 5) <= 0)
            continue;
        // Takes whatever is there, so the result may be longer than `count`.
        char buffer[4096];
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n > 0)
            received.append(buffer, n);
    }
    return received;
}

void PseudoTerminal::hangUp()
{
    if (m_master >= 0)
        ::close(m_master);
    m_master = -1;
}
