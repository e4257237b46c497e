// SPDX-License-Identifier: GPL-3.0-or-later
#include "Ser2Net.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <QHostAddress>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Runs a ser2net process for a test and gives the URL at which it can be reached. start() picks a
// free port once, writes the configuration, launches the program and polls the kernel's socket
// table until the port is listening. The port and the temporary folder outlive the process, so a
// start() after kill() or stop() comes back at the same URL. The host and the options have to be
// set before start(), since they are read when the configuration is written.
bool isIpv6(const QString &host)
{
    return host.contains(QLatin1Char(':'));
}

// A port on the loopback address that nobody listens on now.
quint16 freePort(bool ipv6)
{
    const int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // 0 is the failure value: start() takes it as no port found.
    if (fd < 0)
        return 0;
    // Zeroed, so the port stays 0, which asks bind() to let the kernel choose a free one;
    // getsockname() then tells which it was. Closing the socket gives the port up again for
    // ser2net to bind.
    sockaddr_storage address{};
    socklen_t length = 0;
    if (ipv6) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&address);
        in6->sin6_family = AF_INET6;
        in6->sin6_addr = in6addr_loopback;
        length = sizeof *in6;
    } else {
        auto *in4 = reinterpret_cast<sockaddr_in *>(&address);
        in4->sin_family = AF_INET;
        in4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof *in4;
    }
    quint16 port = 0;
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), length) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6 *>(&address)->sin6_port
                          : reinterpret_cast<sockaddr_in *>(&address)->sin_port);
    ::close(fd);
    return port;
}

} // namespace

Ser2Net::Ser2Net(QString device, Protocol protocol, QString defaults, QByteArray preload)
    : m_device(std::move(device)), m_protocol(protocol), m_defaults(std::move(defaults)),
      m_preload(std::move(preload))
{
    // Errors printed on stderr arrive with the normal output, so output() and the message of a
    // failed start() hold both.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

// Waits for the process to be gone before the temporary folder with its configuration is removed.
Ser2Net::~Ser2Net()
{
    kill();
}

QString Ser2Net::configuration() const
{
    const QString tcp = QStringLiteral("tcp,%1,%2").arg(m_host).arg(m_port);
    const QString accepter =
        m_protocol == Protocol::Rfc2217 ? QStringLiteral("telnet(rfc2217),") + tcp : tcp;
    // The indentation is part of the YAML: setOption() indents its lines by eight spaces, so that
    // they fall under "options:", which is written only when there are some.
    return QStringLiteral("%YAML 1.1\n"
                          "---\n"
                          "connection: &line\n"
                          "    accepter: %1\n"
                          "    connector: serialdev,%2,%3,local\n"
                          "%4")
        .arg(accepter, m_device, m_defaults,
             m_options.isEmpty() ? QString() : QStringLiteral("    options:\n") + m_options);
}

// Blocks without running the event loop, up to 10 seconds for the launch and 10 more for the port.
// A second call while ser2net runs changes nothing and returns true.
bool Ser2Net::start()
{
    m_error.clear();
    if (isRunning())
        return true;
    // With folders given, only these are searched and PATH is not.
    const QString program = QStandardPaths::findExecutable(
        QStringLiteral("ser2net"),
        {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin"), QStringLiteral("/sbin")});
    if (program.isEmpty()) {
        m_error = QStringLiteral("ser2net is not installed: the tests of network lines need it "
                                 "(Debian package ser2net; ./dev.sh deps installs it)");
        return false;
    }
    if (!m_folder.isValid()) {
        m_error = QStringLiteral("no temporary folder for ser2net's configuration: %1")
                      .arg(m_folder.errorString());
        return false;
    }
    // Chosen on the first start only; later ones keep it, so a URL handed out earlier still holds.
    if (m_port == 0)
        m_port = freePort(isIpv6(m_host));
    if (m_port == 0) {
        m_error = QStringLiteral("no free TCP port on %1 for ser2net").arg(m_host);
        return false;
    }
    const QString config = m_folder.filePath(QStringLiteral("ser2net.yaml"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly) || file.write(configuration().toUtf8()) < 0) {
        m_error = QStringLiteral("cannot write %1: %2").arg(config, file.errorString());
        return false;
    }
    // Writes out what is still buffered, so ser2net reads a complete file.
    file.close();

    // An LD_PRELOAD set for the test process is not passed on: ser2net gets the one given to the
    // constructor, or none.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!m_preload.isEmpty())
        environment.insert(QStringLiteral("LD_PRELOAD"), QString::fromLocal8Bit(m_preload));
    else
        environment.remove(QStringLiteral("LD_PRELOAD"));
    m_process.setProcessEnvironment(environment);
    // -n: stay in the foreground; -u: no lock files; -P: a pid file of its own.
    m_process.start(program,
                    {QStringLiteral("-n"), QStringLiteral("-u"), QStringLiteral("-c"), config,
                     QStringLiteral("-P"), m_folder.filePath(QStringLiteral("ser2net.pid"))});
    if (!m_process.waitForStarted(10000)) {
        m_error = QStringLiteral("cannot start %1: %2").arg(program, m_process.errorString());
        return false;
    }
    const QDeadlineTimer deadline(10000);
    // A started process is not yet a listening one, and a client that connects too early would be
    // refused.
    while (!listening()) {
        if (m_process.state() != QProcess::Running || deadline.hasExpired()) {
            m_process.kill();
            // Once it has ended, what it printed up to then can go into the message, and a later
            // start() finds no process in the way.
            m_process.waitForFinished(5000);
            m_error = QStringLiteral("ser2net did not come up on %1 port %2: %3")
                          .arg(m_host)
                          .arg(m_port)
                          .arg(QString::fromLocal8Bit(output()));
            return false;
        }
        QThread::msleep(5);
    }
    return true;
}

bool Ser2Net::listening() const
{
    // A listening socket on our port, as the kernel lists it: no client connects to find out,
    // since a connection would make ser2net open the device.
    const bool ipv6 = isIpv6(m_host);
    QFile table(ipv6 ? QStringLiteral("/proc/net/tcp6") : QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    // The kernel writes the address as the 32-bit words of memory in hexadecimal.
    QByteArray address;
    const QHostAddress host(m_host);
    if (ipv6) {
        const Q_IPV6ADDR bytes = host.toIPv6Address();
        // Each word is read in the machine's own byte order: on a little-endian machine the last
        // four bytes of ::1, 00 00 00 01, give "01000000", after three words of "00000000".
        for (int word = 0; word < 4; ++word) {
            quint32 value = 0;
            memcpy(&value, bytes.c + word * 4, 4);
            address += QByteArray::number(value, 16).toUpper().rightJustified(8, '0');
        }
    } else {
        address =
            QByteArray::number(htonl(host.toIPv4Address()), 16).toUpper().rightJustified(8, '0');
    }
    // The port, unlike the address, is in plain order: 4000 becomes "0FA0".
    const QByteArray local =
        address + ':' + QByteArray::number(m_port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray &line : table.readAll().split('\n')) {
        // simplified() drops the padding, so the local address is field 1 and the state field 3,
        // where 0A means listening. The heading does not match, and the empty last line has too
        // few fields.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 3 && fields[1] == local && fields[3] == "0A")
            return true;
    }
    return false;
}

void Ser2Net::kill()
{
    // Without a process the id is 0, and a signal sent to 0 goes to the caller's whole process
    // group, the test included.
    if (m_process.state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(m_process.processId()), SIGKILL);
    // Lets QProcess notice the end, so that isRunning() is false and start() can launch again.
    m_process.waitForFinished(10000);
}

void Ser2Net::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(m_process.processId()), SIGTERM);
    // A ser2net that ignores SIGTERM for 10 seconds is killed, so it does not outlive the test.
    if (!m_process.waitForFinished(10000))
        kill();
}

bool Ser2Net::isRunning() const
{
    return m_process.state() == QProcess::Running;
}

qint64 Ser2Net::processId() const
{
    return m_process.processId();
}

// The port is 0 until the first start() has chosen one. An IPv6 host goes in brackets, to keep its
// colons apart from the one before the port.
QString Ser2Net::url() const
{
    return QStringLiteral("%1://%2:%3")
        .arg(m_protocol == Protocol::Rfc2217 ? QStringLiteral("rfc2217") : QStringLiteral("tcp"),
             isIpv6(m_host) ? QLatin1Char('[') + m_host + QLatin1Char(']') : m_host)
        .arg(m_port);
}

QByteArray Ser2Net::output()
{
    // readAll() empties the process's buffer, so the text is gathered here; it is not cleared
    // between runs.
    m_output += m_process.readAll();
    return m_output;
}
