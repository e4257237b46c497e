// SPDX-License-Identifier: GPL-3.0-or-later
// The host's side of the kernel tests: runs QEMU with the guest's second serial port (ttyS1)
// on a pseudo-terminal whose modem lines the simulated modem device drives, and its third
// (ttyS2) on another, over which the tests in the guest ask for what the far end does:
//
//   set L       the far end's CTS, DSR, CD and RI become exactly L (TIOCM_* bits); "ok"
//   sampled L   the same, answered only once QEMU has read the new lines twice, so the guest's
//               UART has them; also for L as they are, to wait for QEMU to catch up
//   outputs     "lines L": DTR and RTS as the guest set them
//   read N      "data HEX": the next N bytes the guest sent on ttyS1
//   write HEX   sends the bytes to the guest on ttyS1; "ok"
//   unplug ID   removes the device with that id (a USB device) through QEMU's monitor, as
//               pulled out; "ok" once QEMU reports it deleted
//   plug ID     adds it again as the -device argument with "id=ID" describes it; "ok"
//
// A failure is answered "error TEXT". QEMU polls its serial backend's TIOCMGET every 10 ms
// while the guest has modem-status interrupts on, and raises one on each change it sees.
//
//   serialtry-kernel-host SECONDS QEMU ARGS...
// runs QEMU with @LINE@ and @CONTROL@ in its arguments replaced by the two pseudo-terminals and
// @MONITOR@ by the path of a socket for QEMU's machine protocol (QMP, "-qmp unix:@MONITOR@,
// server=on,wait=off"), and kills it when it has not ended after SECONDS; exits 0 when QEMU
// ended by itself.
#include "FakeModem.h"
#include "ModemState.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int farLines = TIOCM_CTS | TIOCM_DSR | TIOCM_CD | TIOCM_RI;
constexpr int answerTimeoutMs = 10000;

// A pseudo-terminal pair; QEMU opens the slave, this program keeps the master.
struct Pty {
    Pty()
    {
        int slave = -1;
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
            std::fprintf(stderr, "kernel host: openpty: %s\n", std::strerror(errno));
            return;
        }
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        fcntl(master, F_SETFD, FD_CLOEXEC);
        path = QFile::decodeName(ttyname(slave));
        // Kept open, so that the pair lives on between QEMU's opening and closing it.
        fcntl(slave, F_SETFD, FD_CLOEXEC);
        this->slave = slave;
    }
    ~Pty()
    {
        if (master >= 0)
            ::close(master);
        if (slave >= 0)
            ::close(slave);
    }
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    int master = -1;
    int slave = -1;
    QString path;
};

// QEMU's machine protocol on a Unix socket: JSON objects, one a line. Connected at its first
// use, when QEMU has long been listening; a command's answer may come after events.
class Monitor {
public:
    explicit Monitor(QString path) : m_path(std::move(path)) {}
    ~Monitor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Monitor(const Monitor &) = delete;
    Monitor &operator=(const Monitor &) = delete;

    // Runs the command with its arguments; "" when QEMU carried it out, else why not.
    QByteArray execute(const char *command, const QJsonObject &arguments = {})
    {
        if (!connectOnce())
            return m_error;
        QJsonObject request{{QStringLiteral("execute"), QLatin1StringView(command)}};
        if (!arguments.isEmpty())
            request.insert(QStringLiteral("arguments"), arguments);
        return run(request);
    }

    // Waits for QEMU to report the event `name` about the device `id`.
    bool awaitEvent(const char *name, const QString &id)
    {
        const QDeadlineTimer deadline(answerTimeoutMs);
        for (;;) {
            for (qsizetype i = 0; i < m_events.size(); ++i) {
                const QJsonObject &event = m_events[i];
                if (event.value(QStringLiteral("event")).toString() == QLatin1StringView(name) &&
                    event.value(QStringLiteral("data"))
                            .toObject()
                            .value(QStringLiteral("device")) == id) {
                    m_events.remove(i);
                    return true;
                }
            }
            const std::optional<QJsonObject> message = next(deadline);
            if (!message)
                return false;
            if (message->contains(QStringLiteral("event")))
                m_events.append(*message);
        }
    }

private:
    bool connectOnce()
    {
        if (m_fd >= 0)
            return true;
        const QByteArray path = QFile::encodeName(m_path);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (size_t(path.size()) >= sizeof address.sun_path) {
            m_error = "the monitor's socket path is too long: " + path;
            return false;
        }
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 ||
            ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
            m_error = "cannot connect to QEMU's monitor at " + path + ": " + std::strerror(errno);
            if (fd >= 0)
                ::close(fd);
            return false;
        }
        m_fd = fd;
        // QEMU greets first, and takes commands once asked to leave its negotiation.
        const QDeadlineTimer deadline(answerTimeoutMs);
        const std::optional<QJsonObject> greeting = next(deadline);
        if (!greeting || !greeting->contains(QStringLiteral("QMP"))) {
            m_error = "QEMU's monitor did not greet";
            return false;
        }
        if (const QByteArray error =
                run({{QStringLiteral("execute"), QStringLiteral("qmp_capabilities")}});
            !error.isEmpty()) {
            m_error = error;
            return false;
        }
        return true;
    }

    QByteArray run(const QJsonObject &request)
    {
        const QByteArray line = QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n';
        if (::send(m_fd, line.constData(), size_t(line.size()), MSG_NOSIGNAL) != line.size())
            return "cannot write to QEMU's monitor: " + QByteArray(std::strerror(errno));
        const QDeadlineTimer deadline(answerTimeoutMs);
        for (;;) {
            const std::optional<QJsonObject> message = next(deadline);
            if (!message)
                return "no answer from QEMU's monitor to " + line.trimmed();
            if (message->contains(QStringLiteral("return")))
                return {};
            if (message->contains(QStringLiteral("error")))
                return message->value(QStringLiteral("error"))
                    .toObject()
                    .value(QStringLiteral("desc"))
                    .toString()
                    .toUtf8();
            m_events.append(*message);
        }
    }

    // The next message from QEMU, or nothing when none came in time.
    std::optional<QJsonObject> next(const QDeadlineTimer &deadline)
    {
        qsizetype end = -1;
        while ((end = m_pending.indexOf('\n')) < 0) {
            if (deadline.hasExpired())
                return std::nullopt;
            pollfd p{m_fd, POLLIN, 0};
            poll(&p, 1, int(qMin<qint64>(deadline.remainingTime(), 100)));
            char buffer[4096];
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0)
                return std::nullopt;
            if (n > 0)
                m_pending.append(buffer, n);
        }
        const QJsonDocument message = QJsonDocument::fromJson(m_pending.left(end));
        m_pending.remove(0, end + 1);
        return message.object();
    }

    QString m_path;
    int m_fd = -1;
    QByteArray m_pending;
    QList<QJsonObject> m_events; // that came while waiting for something else
    QByteArray m_error;
};

// What "-device" describes the device `id` among QEMU's arguments, as the arguments of the
// monitor's device_add: {"driver": ..., "id": ..., ...}; empty when none does.
QJsonObject deviceArguments(const QStringList &arguments, const QString &id)
{
    for (qsizetype i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] != QLatin1String("-device"))
            continue;
        const QStringList parts = arguments[i + 1].split(QLatin1Char(','));
        QJsonObject device{{QStringLiteral("driver"), parts.front()}};
        for (const QString &part : parts.sliced(1)) {
            const qsizetype equals = part.indexOf(QLatin1Char('='));
            if (equals > 0)
                device.insert(part.left(equals), part.mid(equals + 1));
        }
        if (device.value(QStringLiteral("id")) == id)
            return device;
    }
    return {};
}

class Host : public QObject {
public:
    Host(Pty &line, Pty &control, FakeModem &modem, Monitor &monitor, QStringList qemuArguments)
        : m_line(line), m_control(control), m_modem(modem), m_monitor(monitor),
          m_qemuArguments(std::move(qemuArguments)),
          m_notifier(control.master, QSocketNotifier::Read)
    {
        connect(&m_notifier, &QSocketNotifier::activated, this, &Host::onControlReadable);
    }

private:
    void onControlReadable()
    {
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(m_control.master, buffer, sizeof buffer)) > 0)
            m_pending.append(buffer, n);
        qsizetype end = 0;
        while ((end = m_pending.indexOf('\n')) >= 0) {
            const QByteArray request = m_pending.left(end).trimmed();
            m_pending.remove(0, end + 1);
            if (!request.isEmpty())
                answer(handle(request));
        }
    }

    QByteArray handle(const QByteArray &request)
    {
        const qsizetype space = request.indexOf(' ');
        const QByteArray verb = space < 0 ? request : request.left(space);
        const QByteArray argument = space < 0 ? QByteArray() : request.mid(space + 1);
        if (verb == "set" || verb == "sampled") {
            bool ok = false;
            const int lines = argument.toInt(&ok);
            if (!ok || (lines & ~farLines) != 0)
                return "error not a set of far-end lines: " + argument;
            const quint32 polled = m_modem.getCalls();
            m_modem.setLines(lines, farLines & ~lines);
            if (verb == "sampled" && !pollsSince(polled))
                return "error QEMU did not read the lines within 10 s";
            return "ok";
        }
        if (verb == "outputs")
            return "lines " + QByteArray::number(m_modem.lines() & (TIOCM_DTR | TIOCM_RTS));
        if (verb == "read") {
            const QByteArray got = readLine(argument.toInt());
            if (got.size() != argument.toInt())
                return "error only " + got.toHex() + " arrived";
            return "data " + got.toHex();
        }
        if (verb == "unplug") {
            const QString id = QString::fromUtf8(argument);
            if (const QByteArray error =
                    m_monitor.execute("device_del", {{QStringLiteral("id"), id}});
                !error.isEmpty())
                return "error " + error;
            if (!m_monitor.awaitEvent("DEVICE_DELETED", id))
                return "error QEMU did not report " + argument + " deleted within 10 s";
            return "ok";
        }
        if (verb == "plug") {
            const QJsonObject device =
                deviceArguments(m_qemuArguments, QString::fromUtf8(argument));
            if (device.isEmpty())
                return "error no -device argument with id=" + argument;
            if (const QByteArray error = m_monitor.execute("device_add", device); !error.isEmpty())
                return "error " + error;
            return "ok";
        }
        if (verb == "write") {
            const QByteArray bytes = QByteArray::fromHex(argument);
            if (!writeAll(m_line.master, bytes))
                return "error write: " + QByteArray(std::strerror(errno));
            return "ok";
        }
        return "error unknown request: " + request;
    }

    // QEMU's TIOCMGET calls: the one under way when the lines changed may have read the old
    // ones, the next reads the new.
    bool pollsSince(quint32 before) const
    {
        const QDeadlineTimer deadline(answerTimeoutMs);
        while (m_modem.getCalls() < before + 2) {
            if (deadline.hasExpired())
                return false;
            usleep(1000);
        }
        return true;
    }

    QByteArray readLine(qsizetype count) const
    {
        QByteArray got;
        const QDeadlineTimer deadline(answerTimeoutMs);
        while (got.size() < count && !deadline.hasExpired()) {
            pollfd p{m_line.master, POLLIN, 0};
            poll(&p, 1, int(qMin<qint64>(deadline.remainingTime(), 100)));
            char buffer[4096];
            const ssize_t n = ::read(m_line.master, buffer,
                                     size_t(qMin<qsizetype>(sizeof buffer, count - got.size())));
            if (n > 0)
                got.append(buffer, n);
        }
        return got;
    }

    static bool writeAll(int fd, QByteArrayView bytes)
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, size_t(bytes.size() - done));
            if (n > 0) {
                done += n;
            } else if (n < 0 && errno == EAGAIN) {
                pollfd p{fd, POLLOUT, 0};
                poll(&p, 1, 100);
            } else if (n < 0 && errno != EINTR) {
                return false;
            }
        }
        return true;
    }

    void answer(const QByteArray &text)
    {
        if (!writeAll(m_control.master, text + '\n'))
            std::fprintf(stderr, "kernel host: cannot answer the guest: %s\n",
                         std::strerror(errno));
    }

    Pty &m_line;
    Pty &m_control;
    FakeModem &m_modem;
    Monitor &m_monitor;
    QStringList m_qemuArguments;
    QSocketNotifier m_notifier;
    QByteArray m_pending;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    bool ok = false;
    const int seconds = arguments.isEmpty() ? 0 : arguments.takeFirst().toInt(&ok);
    if (!ok || seconds <= 0 || arguments.isEmpty()) {
        std::fprintf(stderr, "usage: serialtry-kernel-host SECONDS QEMU ARGS...\n");
        return 2;
    }

    QTemporaryDir modems;
    if (!modems.isValid()) {
        std::fprintf(stderr, "kernel host: cannot make a folder for the modem device: %s\n",
                     qPrintable(modems.errorString()));
        return 2;
    }
    qputenv(fakemodem::folderVariable, QFile::encodeName(modems.path()));
    Pty line;
    Pty control;
    if (line.master < 0 || control.master < 0)
        return 2;
    FakeModem modem(line.path);
    if (!modem.isValid()) {
        std::fprintf(stderr, "kernel host: %s\n", qPrintable(modem.error()));
        return 2;
    }
    const QString monitorPath = modems.filePath(QStringLiteral("qmp"));
    for (QString &argument : arguments) {
        argument.replace(QStringLiteral("@LINE@"), line.path);
        argument.replace(QStringLiteral("@CONTROL@"), control.path);
        argument.replace(QStringLiteral("@MONITOR@"), monitorPath);
    }
    Monitor monitor(monitorPath);
    Host host(line, control, modem, monitor, arguments);
    QProcess qemu;
    qemu.setProcessChannelMode(QProcess::ForwardedChannels);
    qemu.setInputChannelMode(QProcess::ForwardedInputChannel);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(SERIALTRY_FAKEMODEM_LIBRARY));
    qemu.setProcessEnvironment(environment);
    qemu.setProgram(arguments.takeFirst());
    qemu.setArguments(arguments);

    bool timedOut = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &qemu, [&] {
        std::fprintf(stderr, "kernel host: the guest did not end within %d s; killing QEMU\n",
                     seconds);
        timedOut = true;
        qemu.kill();
    });
    QObject::connect(&qemu, &QProcess::finished, &app, &QCoreApplication::quit);
    QObject::connect(&qemu, &QProcess::errorOccurred, &app, [&](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            std::fprintf(stderr, "kernel host: cannot start %s: %s\n", qPrintable(qemu.program()),
                         qPrintable(qemu.errorString()));
            app.exit(2);
        }
    });
    qemu.start();
    deadline.start(seconds * 1000);
    const int status = app.exec();
    if (status != 0)
        return status;
    if (timedOut)
        return 3;
    return qemu.exitStatus() == QProcess::NormalExit && qemu.exitCode() == 0 ? 0 : 1;
}
