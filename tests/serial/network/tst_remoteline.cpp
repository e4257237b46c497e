// SPDX-License-Identifier: GPL-3.0-or-later
// Lines on another machine: the control on COM2=rfc2217://... and tcp://..., served by a real
// ser2net on the loopback address from a pseudo-terminal whose master end the test holds.
#include "CaptureFile.h"
#include "ControlCalls.h"
#include "LineSpeed.h"
#include "RemoteLine.h"
#include "ScopedEnv.h"
#include "ScriptedServer.h"
#include "SpinWatch.h"
#include "Waiting.h"
#include "serial/CommConstants.h"
#include "serial/capture/Capture.h"
#include "serial/control/CommControl.h"
#include "serial/line/Line.h"
#include "serial/network/NetworkLine.h"
#include "serial/network/Telnet.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <QDir>
#include <QThread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

using automation::Variant;
using serial::CommControl;
namespace dispid = serial::dispid;
namespace event = serial::event;

Q_DECLARE_METATYPE(automation::Variant)

#define START(line) QVERIFY2((line).start(), qPrintable((line).errorString()))

namespace {

// A listener on 127.0.0.1:`port` that says nothing. `full`: it takes no connection: its queue
// holds one, and the connection made here fills it, so the calls after it get no answer. Else
// the system takes the connections made to it, and nobody answers them. Returns the two
// descriptors, -1 each when that fails (the second always when not `full`).
std::pair<int, int> silentListener(quint16 port, bool full = true)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (listener < 0 || setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(listener, full ? 0 : 8) != 0)
        return {-1, -1};
    if (!full)
        return {listener, -1};
    const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (filler < 0 || ::connect(filler, reinterpret_cast<sockaddr *>(&address), sizeof address))
        return {listener, -1};
    return {listener, filler};
}

// The sockets this process has open.
int openSockets()
{
    int count = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        char target[64] = {};
        if (::readlink(QFile::encodeName(fds.filePath(fd)).constData(), target, sizeof target - 1) >
                0 &&
            qstrncmp(target, "socket:", 7) == 0)
            ++count;
    }
    return count;
}

void open(CommControl &control)
{
    control.put(dispid::CommPort, number(2));
    control.put(dispid::PortOpen, Variant::fromBool(true));
}

namespace comport = serial::comport;
namespace telnet = serial::telnet;

// What a device said before the line was opened: numbers with 0xFF among them (each goes
// doubled over the network), and no letter, so none of it can pass for what comes after.
QByteArray staleBytes(int count)
{
    QByteArray bytes = numberedBytes(count);
    for (qsizetype i = 3; i < bytes.size(); i += 11)
        bytes[i] = '\xFF';
    return bytes;
}

// The warnings that `call` gives.
QStringList warningsDuring(const std::function<void()> &call)
{
    static QStringList *caught = nullptr;
    QStringList warnings;
    caught = &warnings;
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
            if (type == QtWarningMsg)
                caught->append(text);
        });
    call();
    qInstallMessageHandler(previous);
    caught = nullptr;
    return warnings;
}

// COM2 served by `script`, with a capture running into a file of its own for the control made
// on it.
struct CapturedServer {
    explicit CapturedServer(ScriptedServer::Script script)
        : server(std::move(script)), com2("COM2", server.url().toUtf8())
    {
        capture.start(path());
    }
    QString path() const { return folder.filePath(QStringLiteral("session.capture")); }
    // What the capture wrote, once it has stopped.
    CaptureFile stopped()
    {
        capture.stop();
        return CaptureFile(path());
    }

    ScriptedServer server;
    ScopedEnv com2;
    QTemporaryDir folder;
    serial::Capture capture;
};

// A TCP port on 127.0.0.1 that nobody listens on.
quint16 closedPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        return 0;
    return probe.serverPort();
}

} // namespace

class TestRemoteLine : public QObject {
    Q_OBJECT

private slots:
    void settingsReachTheFarEndsLine_data()
    {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<long>("speed");
        QTest::addColumn<tcflag_t>("size");
        QTest::addColumn<tcflag_t>("parity");
        QTest::addColumn<bool>("twoStopBits");
        QTest::newRow("9600,N,8,1")
            << "9600,N,8,1" << 9600L << tcflag_t(CS8) << tcflag_t(0) << false;
        QTest::newRow("19200,E,7,2")
            << "19200,E,7,2" << 19200L << tcflag_t(CS7) << tcflag_t(PARENB) << true;
        QTest::newRow("57600,O,8,2")
            << "57600,O,8,2" << 57600L << tcflag_t(CS8) << tcflag_t(PARENB | PARODD) << true;
        QTest::newRow("1200,N,8,1")
            << "1200,N,8,1" << 1200L << tcflag_t(CS8) << tcflag_t(0) << false;
    }
    void settingsReachTheFarEndsLine()
    {
        QFETCH(QString, settings);
        QFETCH(long, speed);
        QFETCH(tcflag_t, size);
        QFETCH(tcflag_t, parity);
        QFETCH(bool, twoStopBits);
        // ser2net's own defaults differ from every row: 115200 baud, even parity, 7 bits, 1 stop.
        RemoteLine line;
        START(line);
        CommControl control;
        control.put(dispid::Settings, Variant(settings));
        open(control);

        const QByteArray slave = line.far().slavePath().toLocal8Bit();
        QCOMPARE(lineOutputSpeed(slave.constData()), speed);
        const termios t = line.far().slaveTermios();
        QCOMPARE(bool(t.c_cflag & CSTOPB), twoStopBits);
        // Linux pseudo-terminals keep 8 bits without parity whatever they are told.
        if (line.far().takesParityAndCharacterSize()) {
            QCOMPARE(t.c_cflag & CSIZE, size);
            QCOMPARE(t.c_cflag & (PARENB | PARODD), parity);
        }

        // While open, a change goes to the far end as well.
        control.put(dispid::Settings, Variant(QStringLiteral("4800,N,8,1")));
        QCOMPARE(lineOutputSpeed(slave.constData()), 4800L);
        QCOMPARE(bool(line.far().slaveTermios().c_cflag & CSTOPB), false);
        QCOMPARE(control.get(dispid::Settings), Variant(QStringLiteral("4800,N,8,1")));
    }

    void rawTcpLeavesTheServersSettingsAndSendsBytesAsTheyAre()
    {
        RemoteLine line(Ser2Net::Protocol::RawTcp, QStringLiteral("38400n81"));
        START(line);
        CommControl control;
        open(control); // Settings stay 9600,N,8,1: nothing goes to the server
        const QByteArray slave = line.far().slavePath().toLocal8Bit();
        QCOMPARE(lineOutputSpeed(slave.constData()), 38400L);

        const QByteArray block("\xFF\xFA\x2C\x01\xFF\xF0\xFF\xFF", 8);
        control.put(dispid::OutData, bytes(block));
        QCOMPARE(line.far().read(block.size()).toHex(' '), block.toHex(' '));
        line.far().write("A\xFF\xFF"
                         "B");
        QTRY_COMPARE_WITH_TIMEOUT(waiting(control), 4, arrivalTimeoutMs);
        QCOMPARE(received(control), QStringLiteral("A\uFFFD\uFFFDB"));
    }

    void ipv6LiteralInBrackets()
    {
        RemoteLine line(Ser2Net::Protocol::Rfc2217, QStringLiteral("115200e71"), {},
                        QStringLiteral("::1"));
        START(line);
        QVERIFY(line.url().contains(QStringLiteral("[::1]")));
        CommControl control;
        open(control);
        control.put(dispid::OutData, Variant(QStringLiteral("six")));
        QCOMPARE(line.far().read(3), QByteArray("six"));
    }

    void sendsArriveByteExact_data()
    {
        QTest::addColumn<Variant>("value");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("text") << Variant(QStringLiteral("Grüße € \r\n"))
                              << QStringLiteral("Grüße € \r\n").toUtf8();
        QTest::newRow("block of 20")
            << bytes("AB                  ") << QByteArray("AB                  ");
        QTest::newRow("bytes with FF and telnet sequences")
            << bytes(QByteArrayView("\x00\xFF\xFF\x1A\xFF\xFA\x2C\x01\xFF\xF0\r\n\xFF", 13))
            << QByteArray("\x00\xFF\xFF\x1A\xFF\xFA\x2C\x01\xFF\xF0\r\n\xFF", 13);
        QTest::newRow("every byte value") << bytes([] {
            QByteArray all(256, 0);
            for (int i = 0; i < 256; ++i)
                all[i] = char(i);
            return all;
        }())
                                          << [] {
                                                 QByteArray all(256, 0);
                                                 for (int i = 0; i < 256; ++i)
                                                     all[i] = char(i);
                                                 return all;
                                             }();
    }
    void sendsArriveByteExact()
    {
        QFETCH(Variant, value);
        QFETCH(QByteArray, line);
        RemoteLine remote;
        START(remote);
        CommControl control;
        control.put(dispid::OutBufferSize, number(1024));
        EventLog log(control);
        open(control);
        control.put(dispid::OutData, value);
        QCOMPARE(remote.far().read(line.size()).toHex(' '), line.toHex(' '));
        QTRY_COMPARE_WITH_TIMEOUT(log.codes(), QList<qint16>{event::Send}, arrivalTimeoutMs);
        deliverQueued();
        QCOMPARE(remote.far().readAvailable(), QByteArray());
    }

    void repliesArriveExactlyHoweverTheyAreCut_data()
    {
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::newRow("one FF") << QList<QByteArray>{"a\xFF"
                                                     "b"};
        QTest::newRow("FF FF") << QList<QByteArray>{"\xFF\xFF"};
        QTest::newRow("FF ending one write, FF starting the next")
            << QList<QByteArray>{"ab\xFF", "\xFF"
                                           "cd"};
        QTest::newRow("a sub-negotiation as data, cut in two")
            << QList<QByteArray>{"\xFF\xFA\x2C\x65", QByteArray("\x00\x00\x25\x80\xFF\xF0.", 7)};
        QTest::newRow("a negotiation as data, cut after IAC")
            << QList<QByteArray>{"x\xFF", "\xFB\x01y"};
        QTest::newRow("a character cut between writes") << QList<QByteArray>{"\xE2\x82", "\xAC!"};
    }
    void repliesArriveExactlyHoweverTheyAreCut()
    {
        QFETCH(QList<QByteArray>, pieces);
        RemoteLine line;
        START(line);
        CommControl control;
        EventLog log(control);
        QByteArray all;
        for (const QByteArray &piece : pieces)
            all += piece;
        control.put(dispid::RThreshold, number(int(all.size())));
        open(control);

        qsizetype sent = 0;
        for (const QByteArray &piece : pieces) {
            line.far().write(piece);
            sent += piece.size();
            // Each 0xFF counts once: the server's doubling is undone.
            QTRY_COMPARE_WITH_TIMEOUT(waiting(control), int(sent), arrivalTimeoutMs);
        }
        QTRY_COMPARE_WITH_TIMEOUT(log.codes(), QList<qint16>{event::Receive}, arrivalTimeoutMs);
        QCOMPARE(received(control), QString::fromUtf8(all));
        QCOMPARE(waiting(control), 0);
    }

    void fullReceiveBufferLeavesTheRestAtTheServer()
    {
        RemoteLine line;
        START(line);
        CommControl control;
        control.put(dispid::InBufferSize, number(16));
        open(control);

        // Every 0xFF goes doubled over the network: the buffer still counts bytes of the line.
        QByteArray sent = numberedBytes(3000);
        for (qsizetype i = 7; i < sent.size(); i += 50)
            sent[i] = '\xFF';
        line.far().write(sent);
        QTRY_COMPARE_WITH_TIMEOUT(waiting(control), 16, arrivalTimeoutMs);
        QByteArray got;
        while (got.size() < sent.size()) {
            QTRY_VERIFY_WITH_TIMEOUT(waiting(control) > 0, arrivalTimeoutMs);
            QVERIFY(waiting(control) <= 16);
            const qsizetype before = got.size();
            for (const QChar c : received(control))
                got += c == QChar::ReplacementCharacter ? '\xFF' : char(c.unicode());
            QVERIFY(got.size() > before);
        }
        QCOMPARE(got, sent);
    }

    void emptyingTheBufferPurgesAndDataFlowsOn()
    {
        RemoteLine line;
        START(line);
        CommControl control;
        open(control);

        line.far().write("abc");
        QTRY_COMPARE_WITH_TIMEOUT(waiting(control), 3, arrivalTimeoutMs);
        line.far().write("def");
        QTRY_COMPARE_WITH_TIMEOUT(waiting(control), 6, arrivalTimeoutMs);
        control.put(dispid::InBufferCount, number(0));
        QCOMPARE(waiting(control), 0);
        QCOMPARE(received(control), QString());

        // Until the server answers PURGE-DATA, what comes is dropped as older than the purge;
        // after it, data flows again.
        line.far().write("ghi");
        QTRY_COMPARE_WITH_TIMEOUT(waiting(control), 3, arrivalTimeoutMs);
        deliverQueued();
        QCOMPARE(received(control), QStringLiteral("ghi"));
    }

    // A server that sends the bytes back the moment they reach it: the send event comes before
    // the receive event of the reply.
    void sendEventComesBeforeTheReceiveEventOfTheReply()
    {
        ScriptedServer server([](ScriptedServer::Peer &peer) {
            if (const auto mask = peer.serveUntil(comport::SetModemStateMask))
                peer.answer(*mask);
            peer.echo();
        });
        QVERIFY2(server.isListening(), qPrintable(server.errorString()));
        const ScopedEnv com2("COM2", server.url().toUtf8());
        CommControl control;
        EventLog log(control);
        open(control);
        pingRounds(control, log, 20);
    }

    // Emptying the receive buffer: what the server sent before its answer to the purge goes,
    // also what was on its way; what follows the answer, in the same write, stays, and is
    // searched for the EOF character as any arrival is. Every byte read reaches the capture,
    // those dropped too. A server that hangs up instead of answering leaves nothing to keep.
    void purgeDropsOnlyWhatCameBeforeTheServersAnswer_data()
    {
        QTest::addColumn<bool>("answered");
        QTest::addColumn<QString>("left");
        QTest::newRow("answered, and new data in the same write") << true << "new\x1A";
        QTest::newRow("the server hangs up instead") << false << "";
    }
    void purgeDropsOnlyWhatCameBeforeTheServersAnswer()
    {
        QFETCH(bool, answered);
        QFETCH(QString, left);
        CapturedServer served([answered](ScriptedServer::Peer &peer) {
            if (const auto mask = peer.serveUntil(comport::SetModemStateMask))
                peer.answer(*mask);
            peer.sendData("waiting\x1A");
            const auto purge = peer.serveUntil(comport::PurgeData);
            if (!purge)
                return;
            peer.sendData("on its way\x1A");
            if (answered)
                peer.send(ScriptedServer::Peer::answerTo(*purge) + telnet::escaped("new\x1A"));
            else
                peer.hangUp();
        });
        QVERIFY2(served.server.isListening(), qPrintable(served.server.errorString()));
        QVERIFY(served.folder.isValid());
        {
            CommControl control(&served.capture);
            EventLog log(control);
            control.put(dispid::EOFEnable, Variant::fromBool(true));
            open(control);
            QTRY_COMPARE_WITH_TIMEOUT(waiting(control), 8, arrivalTimeoutMs);
            QTRY_COMPARE_WITH_TIMEOUT(log.count(event::EofReceived), 1, arrivalTimeoutMs);

            const QString error = errorOf([&] { control.put(dispid::InBufferCount, number(0)); });
            QCOMPARE(error, answered ? QString()
                                     : QStringLiteral("127.0.0.1 port %1 closed the connection")
                                           .arg(served.server.port()));
            QTRY_COMPARE_WITH_TIMEOUT(waiting(control), int(left.size()), arrivalTimeoutMs);
            deliverQueued();
            QCOMPARE(log.count(event::EofReceived), answered ? 2 : 1);
            QCOMPARE(received(control), left);
            control.put(dispid::PortOpen, Variant::fromBool(false));
        }

        const CaptureFile file = served.stopped();
        QVERIFY2(file.problems.isEmpty(), qPrintable(file.problems.join(u'\n')));
        QCOMPARE(file.rx, "waiting\x1Aon its way\x1A" + left.toUtf8());
    }

    void eventsWaitWhileAPropertyCallWaitsForTheServer()
    {
        RemoteLine line;
        START(line);
        CommControl control;
        open(control);
        line.far().write("x");
        QTRY_COMPARE_WITH_TIMEOUT(waiting(control), 1, arrivalTimeoutMs);

        bool inside = false;
        QList<bool> deliveredInside;
        control.advise([&](automation::DispId) { deliveredInside.append(inside); });
        // The receive event is queued here and comes due while the settings wait for the
        // server's answers in a local loop: it must not run a handler inside this call.
        control.put(dispid::RThreshold, number(1));
        inside = true;
        control.put(dispid::Settings, Variant(QStringLiteral("4800,N,8,1")));
        inside = false;
        QCOMPARE(lineOutputSpeed(qPrintable(line.far().slavePath())), 4800L);
        QTRY_COMPARE_WITH_TIMEOUT(deliveredInside, QList<bool>{false}, arrivalTimeoutMs);
    }

    void writeBeyondTheFreeRoomIsRefusedWhole()
    {
        RemoteLine line;
        START(line);
        CommControl control;
        control.put(dispid::OutBufferSize, number(8));
        open(control);
        sendOnlyWhatFitsInEight(control);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(line.far().read(8), QByteArray("12345678"));
    }

    void serverKilledIsADisconnectionAndReopenWorksOnceItIsBack()
    {
        RemoteLine line;
        START(line);
        CommControl control;
        EventLog log(control);
        open(control);
        line.far().write("kept");
        QTRY_COMPARE_WITH_TIMEOUT(waiting(control), 4, arrivalTimeoutMs);

        SpinWatch watch;
        line.server().kill();
        QTRY_COMPARE_WITH_TIMEOUT(log.count(event::DeviceDisconnected), 1, arrivalTimeoutMs);
        // A socket left open after its peer went would wake the loop on every turn.
        const QString spun = watch.spinning(1000);
        QVERIFY2(spun.isEmpty(), qPrintable(spun));
        QCOMPARE(log.count(event::DeviceDisconnected), 1);

        QCOMPARE(control.get(dispid::PortOpen), Variant::fromBool(true));
        QCOMPARE(received(control), QStringLiteral("kept"));
        QCOMPARE(errorOf([&] { control.put(dispid::OutData, Variant(QStringLiteral("x"))); }),
                 QStringLiteral("Cannot send on COM2 (%1): the device was disconnected; it will be "
                                "opened again when it returns")
                     .arg(line.url()));
        control.put(dispid::PortOpen, Variant::fromBool(false));
        QCOMPARE(control.get(dispid::PortOpen), Variant::fromBool(false));

        START(line);
        open(control);
        control.put(dispid::OutData, Variant(QStringLiteral("back")));
        QCOMPARE(line.far().read(4), QByteArray("back"));
        line.far().write("again");
        QTRY_COMPARE_WITH_TIMEOUT(waiting(control), 5, arrivalTimeoutMs);
        QCOMPARE(received(control), QStringLiteral("again"));
    }

    void aServerThatDoesNotAnswerHoldsNothingUp_data()
    {
        QTest::addColumn<bool>("accepting");
        QTest::newRow("no connection taken") << false;
        QTest::newRow("connection taken, nothing said") << true;
    }
    // While the line is away, its server is called and the line negotiated on the event loop: a
    // host that takes no connection, or one that takes it and never answers the telnet
    // negotiation, holds up nothing (no wait inside a call, where clicks would stay queued); the
    // try ends at its deadline, and closing the port ends the call under way.
    void aServerThatDoesNotAnswerHoldsNothingUp()
    {
        QFETCH(bool, accepting);
        RemoteLine line;
        START(line);
        CommControl control;
        EventLog log(control);
        open(control);
        line.server().kill();
        QTRY_COMPARE_WITH_TIMEOUT(log.count(event::DeviceDisconnected), 1, arrivalTimeoutMs);
        const auto [listener, filler] = silentListener(line.server().port(), !accepting);
        const auto closing = qScopeGuard([listener, filler] {
            if (filler >= 0)
                ::close(filler);
            ::close(listener);
        });
        QVERIFY2(listener >= 0 && (accepting || filler >= 0), strerror(errno));
        const int sockets = openSockets();

        // The first call goes out after reconnectFirstRetry and gets no answer.
        const int outerLevel = QThread::currentThread()->loopLevel();
        int deepestLevel = outerLevel;
        QTimer tick;
        connect(&tick, &QTimer::timeout, this,
                [&] { deepestLevel = qMax(deepestLevel, QThread::currentThread()->loopLevel()); });
        tick.start(20);
        QTRY_COMPARE_WITH_TIMEOUT(openSockets(), sockets + 1, arrivalTimeoutMs);
        if (accepting) {
            // The line asks for the telnet options it needs, and hangs up at its deadline.
            fcntl(listener, F_SETFL, fcntl(listener, F_GETFL) | O_NONBLOCK);
            int peer = -1;
            // Evaluated more than once: it takes the connection once.
            QTRY_VERIFY_WITH_TIMEOUT(
                [&] {
                    if (peer < 0)
                        peer = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                    return peer >= 0;
                }(),
                arrivalTimeoutMs);
            const auto hangUp = qScopeGuard([peer] { ::close(peer); });
            QByteArray heard;
            bool ended = false;
            QTRY_VERIFY_WITH_TIMEOUT(
                [&] {
                    char chunk[256];
                    for (ssize_t n; !ended && (n = ::read(peer, chunk, sizeof chunk)) >= 0;) {
                        heard.append(chunk, n);
                        ended = n == 0;
                    }
                    return ended;
                }(),
                int(serial::networkOpenTimeout.count()) + arrivalTimeoutMs);
            QVERIFY2(
                heard.startsWith(telnet::negotiation(telnet::DO, telnet::option::Binary)) ||
                    heard.startsWith(telnet::negotiation(telnet::WILL, telnet::option::Binary)),
                heard.toHex(' ').constData());
        } else {
            QTest::qWait(1000);
        }
        tick.stop();
        QCOMPARE(deepestLevel, outerLevel);
        QCOMPARE(control.get(dispid::PortOpen), Variant::fromBool(true));

        control.put(dispid::PortOpen, Variant::fromBool(false));
        QTRY_COMPARE_WITH_TIMEOUT(openSockets(), sockets, arrivalTimeoutMs);
        QCOMPARE(log.count(event::DeviceDisconnected), 1);
    }

    // ser2net killed and started again on its port: the control connects again by itself,
    // within its first wait, and the bytes flow both ways behind what waited.
    void serverRestartedIsReopened()
    {
        RemoteLine line;
        START(line);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString path = folder.filePath(QStringLiteral("restart.capture"));
        serial::Capture capture;
        capture.start(path);
        CommControl control(&capture);
        EventLog log(control);
        open(control);
        line.far().write("kept");
        QTRY_COMPARE_WITH_TIMEOUT(waiting(control), 4, arrivalTimeoutMs);

        line.server().kill();
        QTRY_COMPARE_WITH_TIMEOUT(log.count(event::DeviceDisconnected), 1, arrivalTimeoutMs);
        START(line);
        const auto opens = [&path] {
            const CaptureFile file(path);
            return std::count_if(file.records.cbegin(), file.records.cend(),
                                 [](const CaptureFile::Record &r) { return r.kind == "open"; });
        };
        QTRY_COMPARE_WITH_TIMEOUT(opens(), 2, arrivalTimeoutMs);
        QCOMPARE(waiting(control), 4);
        control.put(dispid::OutData, Variant(QStringLiteral("back")));
        QCOMPARE(line.far().read(4), QByteArray("back"));
        line.far().write("again");
        QTRY_COMPARE_WITH_TIMEOUT(waiting(control), 9, arrivalTimeoutMs);
        QCOMPARE(received(control), QStringLiteral("keptagain"));
        control.put(dispid::PortOpen, Variant::fromBool(false));
        capture.stop();
        const QList<QByteArray> events = [&path] {
            QList<QByteArray> list;
            for (const CaptureFile::Record &record : CaptureFile(path).records) {
                if (record.kind == "event")
                    list << record.bytes;
            }
            return list;
        }();
        QCOMPARE(events, (QList<QByteArray>{"disconnected", "reconnected"}));
    }

    void farEndGoneIsADisconnection()
    {
        RemoteLine line;
        START(line);
        CommControl control;
        EventLog log(control);
        open(control);
        // ser2net drops the connection when its device hangs up.
        line.far().disconnect();
        QTRY_COMPARE_WITH_TIMEOUT(log.count(event::DeviceDisconnected), 1, arrivalTimeoutMs);
        QVERIFY(!errorOf([&] { control.put(dispid::OutData, bytes("x")); }).isEmpty());
    }

    void openingFailsNamingHostPortAndReason_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("reason");
        const quint16 port = closedPort();
        QTest::newRow("nothing listens")
            << QStringLiteral("rfc2217://127.0.0.1:%1").arg(port)
            << QStringLiteral("the connection to 127.0.0.1 port %1 was refused (nothing listens "
                              "there)")
                   .arg(port);
        QTest::newRow("nothing listens, raw")
            << QStringLiteral("tcp://127.0.0.1:%1").arg(port)
            << QStringLiteral("the connection to 127.0.0.1 port %1 was refused (nothing listens "
                              "there)")
                   .arg(port);
        QTest::newRow("unknown host") << QStringLiteral("rfc2217://no-such-host.invalid:2000")
                                      << QStringLiteral("no such host: no-such-host.invalid");
    }
    void openingFailsNamingHostPortAndReason()
    {
        QFETCH(QString, value);
        QFETCH(QString, reason);
        const ScopedEnv com2("COM2", value.toUtf8());
        CommControl control;
        QCOMPARE(errorOf([&] { open(control); }),
                 QStringLiteral("Cannot open COM2 (%1): %2").arg(value, reason));
        QCOMPARE(control.get(dispid::PortOpen), Variant::fromBool(false));
    }

    void malformedPortVariableIsAnError()
    {
        const ScopedEnv com2("COM2", QByteArray("rfc2217://lab-host"));
        CommControl control;
        const QString error = errorOf([&] { open(control); });
        QVERIFY2(error.startsWith(QStringLiteral("Invalid COM2 \"rfc2217://lab-host\": no "
                                                 "\":PORT\" after the host. COM2 takes")),
                 qPrintable(error));
        QCOMPARE(control.get(dispid::PortOpen), Variant::fromBool(false));
    }

    void openingReadsPastWhatTheDeviceSentFirst_data()
    {
        QTest::addColumn<int>("onConnecting");
        QTest::addColumn<int>("beforeTheAnswers");
        QTest::newRow("nothing first") << 0 << 0;
        QTest::newRow("1,024 bytes before the negotiation") << 1024 << 0;
        QTest::newRow("4,096 bytes before the negotiation") << 4096 << 0;
        QTest::newRow("1,024 bytes before the answers to the settings") << 0 << 1024;
        QTest::newRow("4,096 bytes before the answers to the settings") << 0 << 4096;
        QTest::newRow("4,096 bytes before both") << 4096 << 4096;
    }
    void openingReadsPastWhatTheDeviceSentFirst()
    {
        QFETCH(int, onConnecting);
        QFETCH(int, beforeTheAnswers);
        // The receive buffer (1,024 bytes) is smaller than what comes before the answers.
        ScriptedServer server([&](ScriptedServer::Peer &peer) {
            peer.sendData(staleBytes(onConnecting));
            const auto rate = peer.serveUntil(comport::SetBaudRate);
            if (!rate)
                return;
            peer.sendData(staleBytes(beforeTheAnswers));
            peer.answer(*rate);
            // What follows the last answer in the same write is the device's after the open.
            const auto stop = peer.serveUntil(comport::SetStopSize);
            if (!stop)
                return;
            peer.send(ScriptedServer::Peer::answerTo(*stop) + telnet::escaped("tail\xFF"));
            if (const auto mask = peer.serveUntil(comport::SetModemStateMask)) {
                peer.answer(*mask);
                peer.sendData("after");
            }
        });
        QVERIFY2(server.isListening(), qPrintable(server.errorString()));
        const ScopedEnv com2("COM2", server.url().toUtf8());
        CommControl control;
        QCOMPARE(errorOf([&] { open(control); }), QString());

        QTRY_COMPARE_WITH_TIMEOUT(waiting(control), 10, arrivalTimeoutMs);
        QCOMPARE(received(control), QStringLiteral("tail\uFFFDafter"));
        deliverQueued();
        QCOMPARE(waiting(control), 0);
    }

    // Bytes that come in the same write as the server's last answer to the settings, with
    // nothing after them, arrive with the opening: they raise their events and reach the
    // capture without waiting for more to come, and without the program reading them first.
    void whatComesWithTheLastAnswerArrivesWithTheOpening()
    {
        CapturedServer served([](ScriptedServer::Peer &peer) {
            const auto stop = peer.serveUntil(comport::SetStopSize);
            if (!stop)
                return;
            peer.send(ScriptedServer::Peer::answerTo(*stop) + telnet::escaped("tail\x1A"));
            if (const auto mask = peer.serveUntil(comport::SetModemStateMask))
                peer.answer(*mask);
        });
        QVERIFY2(served.server.isListening(), qPrintable(served.server.errorString()));
        QVERIFY(served.folder.isValid());
        {
            CommControl control(&served.capture);
            EventLog log(control);
            control.put(dispid::RThreshold, number(1));
            control.put(dispid::EOFEnable, Variant::fromBool(true));
            QCOMPARE(errorOf([&] { open(control); }), QString());
            QTRY_COMPARE_WITH_TIMEOUT(
                log.codes(), (QList<qint16>{event::EofReceived, event::Receive}), arrivalTimeoutMs);
            QCOMPARE(waiting(control), 5);
            control.put(dispid::PortOpen, Variant::fromBool(false));
        }

        const CaptureFile file = served.stopped();
        QVERIFY2(file.problems.isEmpty(), qPrintable(file.problems.join(u'\n')));
        QCOMPARE(file.rx, QByteArray("tail\x1A"));
    }

    // The server sends more than the receive buffer holds and hangs up, and nothing reads: the
    // line sees it go all the same, and every byte it sent stays readable, in order.
    void serverGoneWhileTheBufferIsFull()
    {
        const QByteArray sent = numberedBytes(20000);
        ScriptedServer server([&sent](ScriptedServer::Peer &peer) {
            if (const auto mask = peer.serveUntil(comport::SetModemStateMask))
                peer.answer(*mask);
            if (peer.sendData(sent))
                peer.hangUp();
        });
        QVERIFY2(server.isListening(), qPrintable(server.errorString()));
        const ScopedEnv com2("COM2", server.url().toUtf8());
        CommControl control(nullptr, nullptr, {false, {}});
        EventLog log(control);
        open(control);
        QTRY_COMPARE_WITH_TIMEOUT(log.count(event::DeviceDisconnected), 1, arrivalTimeoutMs);
        QCOMPARE(waiting(control), 1024);

        QByteArray got;
        QTRY_COMPARE_WITH_TIMEOUT(
            [&] {
                got += received(control).toUtf8();
                return got.size();
            }(),
            sent.size(), arrivalTimeoutMs);
        QCOMPARE(got, sent);
    }

    void aServerThatDropsTheConnectionFailsASettingAtOnce()
    {
        ScriptedServer server([](ScriptedServer::Peer &peer) {
            if (const auto mask = peer.serveUntil(comport::SetModemStateMask))
                peer.answer(*mask);
            if (peer.serveUntil(comport::SetBaudRate))
                peer.hangUp();
        });
        QVERIFY2(server.isListening(), qPrintable(server.errorString()));
        const ScopedEnv com2("COM2", server.url().toUtf8());
        // Not waiting for the server to come back, which stderr would say.
        CommControl control(nullptr, nullptr, {false, {}});
        EventLog log(control);
        QCOMPARE(errorOf([&] { open(control); }), QString());

        // Nothing is written into the lost connection to take the old settings back.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        QCOMPARE(
            errorOf([&] { control.put(dispid::Settings, Variant(QStringLiteral("4800,N,8,1"))); }),
            QStringLiteral("Cannot apply Settings \"4800,N,8,1\" to COM2 (%1): 127.0.0.1 "
                           "port %2 closed the connection; \"9600,N,8,1\" remain in force")
                .arg(server.url())
                .arg(server.port()));
        QCOMPARE(control.get(dispid::Settings), Variant(QStringLiteral("9600,N,8,1")));
        QTRY_COMPARE_WITH_TIMEOUT(log.count(event::DeviceDisconnected), 1, arrivalTimeoutMs);
        QCOMPARE(control.get(dispid::PortOpen), Variant::fromBool(true));
        control.put(dispid::PortOpen, Variant::fromBool(false));
    }

    void aServerAskingWithoutReadingTheAnswersIsHeldToABound()
    {
        // Requests refused and an option turned off and on again, over and over; the server
        // never reads what the line answers.
        QByteArray requests;
        for (int option = 1; option < 256; ++option) {
            if (option == telnet::option::SuppressGoAhead || option == telnet::option::ComPort)
                continue;
            requests += telnet::negotiation(telnet::DO, uchar(option));
            requests += telnet::negotiation(telnet::WILL, uchar(option));
            requests += telnet::negotiation(telnet::WONT, telnet::option::Binary);
            requests += telnet::negotiation(telnet::WILL, telnet::option::Binary);
        }
        ScriptedServer server([&](ScriptedServer::Peer &peer) {
            if (const auto mask = peer.serveUntil(comport::SetModemStateMask))
                peer.answer(*mask);
            while (peer.send(requests)) {
            }
        });
        QVERIFY2(server.isListening(), qPrintable(server.errorString()));
        const auto address = serial::PortAddress::parse(QStringLiteral("COM2"), server.url());
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("asks for more telnet answers")));
        // A line so fast that what waits at the close has its time on the line within the
        // margin: the close then waits for a server that does not read no longer than that.
        const auto settings = serial::LineSettings::parse(QStringLiteral("1000000000,N,8,1"));
        std::unique_ptr<serial::NetworkLine> opened;
        QCOMPARE(errorOf([&] {
                     opened = std::make_unique<serial::NetworkLine>(address, settings, 1024,
                                                                    QStringLiteral("COM2 (test)"));
                 }),
                 QString());
        serial::NetworkLine &line = *opened;

        qsizetype flooded = 8 * 1024 * 1024;
        QTRY_VERIFY_WITH_TIMEOUT(server.bytesSent() > flooded, 60000);
        QVERIFY2(line.protocolBytesToWrite() <= serial::networkAnswerQueueLimit,
                 qPrintable(QString::number(line.protocolBytesToWrite())));
        QVERIFY(!line.isDisconnected());

        // More of the program's own than the kernel takes while the server does not read;
        // answers queued behind it wait with it, and are not counted as its bytes.
        const QByteArray block(8 * 1024 * 1024, 'u');
        line.write(block);
        flooded = server.bytesSent() + 8 * 1024 * 1024;
        QTRY_VERIFY_WITH_TIMEOUT(server.bytesSent() > flooded, 60000);
        const qint64 waiting = line.bytesToWrite();
        QVERIFY(waiting > 0 && waiting <= block.size());
        QVERIFY2(line.protocolBytesToWrite() > 0 &&
                     line.protocolBytesToWrite() <= serial::networkAnswerQueueLimit,
                 qPrintable(QString::number(line.protocolBytesToWrite())));

        // Destroying the line closes it, within the bound every line closes within.
        const auto bound = serial::closeBound(line.bytesToWrite(), settings);
        const QStringList warnings = warningsDuring([&] { opened.reset(); });
        const QRegularExpression report(
            QStringLiteral("^COM2 \\(test\\): (\\d+) bytes could not be sent before "
                           "closing \\(the server took no more within %1 ms\\) and were "
                           "discarded$")
                .arg(bound.count()));
        QCOMPARE(warnings.size(), 1);
        const QRegularExpressionMatch match = report.match(warnings.first());
        QVERIFY2(match.hasMatch(), qPrintable(warnings.first()));
        const qint64 dropped = match.captured(1).toLongLong();
        QVERIFY2(dropped > 0 && dropped <= waiting,
                 qPrintable(QStringLiteral("%1 dropped, %2 waiting").arg(dropped).arg(waiting)));
    }

    void rawPortOpenedAsRfc2217TimesOutNamingTheServer()
    {
        // A server that passes bytes through and never answers the telnet it is sent.
        RemoteLine line(Ser2Net::Protocol::RawTcp);
        START(line);
        const QString url =
            line.url().replace(QStringLiteral("tcp://"), QStringLiteral("rfc2217://"));
        const ScopedEnv com2("COM2", url.toUtf8());
        CommControl control;
        QElapsedTimer wall;
        wall.start();
        // The wait runs the event loop: a timer (as painting would) fires meanwhile.
        bool opening = false;
        bool firedWhileOpening = false;
        QTimer::singleShot(100, [&] { firedWhileOpening = opening; });
        opening = true;
        const QString error = errorOf([&] { open(control); });
        opening = false;
        QVERIFY(firedWhileOpening);
        QCOMPARE(error, QStringLiteral("Cannot open COM2 (%1): 127.0.0.1 port %2 did not take up "
                                       "RFC 2217 within 5 s (no answer to COM-PORT-OPTION and "
                                       "BINARY); a raw TCP port is opened as tcp://127.0.0.1:%2")
                            .arg(url)
                            .arg(line.server().port()));
        QVERIFY(wall.elapsed() >= 4900);
        QCOMPARE(control.get(dispid::PortOpen), Variant::fromBool(false));
    }
};

QTEST_GUILESS_MAIN(TestRemoteLine)
#include "tst_remoteline.moc"
