// SPDX-License-Identifier: GPL-3.0-or-later
#include "Ser2Net.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A port on 127.0.0.1 that nobody listens on now.
quint16 freePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    quint16 port = 0;
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

} // namespace

Ser2Net::Ser2Net(QString device, Protocol protocol, QString defaults, QByteArray preload)
    : m_device(std::move(device)), m_protocol(protocol), m_defaults(std::move(defaults)),
      m_preload(std::move(preload))
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

Ser2Net::~Ser2Net()
{
    kill();
}

QString Ser2Net::configuration() const
{
    const QString accepter = m_protocol == Protocol::Rfc2217
                                 ? QStringLiteral("telnet(rfc2217),tcp,127.0.0.1,%1").arg(m_port)
                                 : QStringLiteral("tcp,127.0.0.1,%1").arg(m_port);
    return QStringLiteral("%YAML 1.1\n"
                          "---\n"
                          "connection: &line\n"
                          "    accepter: %1\n"
                          "    connector: serialdev,%2,%3,local\n")
        .arg(accepter, m_device, m_defaults);
}

bool Ser2Net::start()
{
    m_error.clear();
    if (isRunning())
        return true;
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
    if (m_port == 0)
        m_port = freePort();
    if (m_port == 0) {
        m_error = QStringLiteral("no free TCP port on 127.0.0.1 for ser2net");
        return false;
    }
    const QString config = m_folder.filePath(QStringLiteral("ser2net.yaml"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly) || file.write(configuration().toUtf8()) < 0) {
        m_error = QStringLiteral("cannot write %1: %2").arg(config, file.errorString());
        return false;
    }
    file.close();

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
    while (!listening()) {
        if (m_process.state() != QProcess::Running || deadline.hasExpired()) {
            m_process.kill();
            m_process.waitForFinished(5000);
            m_error = QStringLiteral("ser2net did not come up on 127.0.0.1:%1: %2")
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
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const QByteArray local =
        QByteArray("0100007F:") + QByteArray::number(m_port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 3 && fields[1] == local && fields[3] == "0A")
            return true;
    }
    return false;
}

void Ser2Net::kill()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(m_process.processId()), SIGKILL);
    m_process.waitForFinished(10000);
}

void Ser2Net::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(m_process.processId()), SIGTERM);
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

QString Ser2Net::url() const
{
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(m_protocol == Protocol::Rfc2217 ? QStringLiteral("rfc2217") : QStringLiteral("tcp"))
        .arg(m_port);
}

QByteArray Ser2Net::output()
{
    m_output += m_process.readAll();
    return m_output;
}
