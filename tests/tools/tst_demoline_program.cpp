// SPDX-License-Identifier: GPL-3.0-or-later
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <csignal>

// serialtry-demo-line as dev.sh runs it: a child program gets COM2 pointing at an echoing
// line, and the peer lives and dies with it.
class TestDemoLineProgram : public QObject {
    Q_OBJECT

    static constexpr int FinishMs = 60000;

    // Starts the peer with the inherited environment and a COM2 that is already set, so each test
    // also covers replacing an old value. It doesn't wait; the caller does that and checks the
    // result.
    static void start(QProcess &peer, const QStringList &arguments)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("COM2"), QStringLiteral("/dev/ttyS9")); // must be replaced
        peer.setProcessEnvironment(env);
        peer.start(QStringLiteral(DEMO_LINE_PROGRAM), arguments);
    }
    // The script travels as a single argument, so QProcess doesn't split it, and $COM2 and $$ are
    // expanded by the shell that the peer starts.
    static void startShell(QProcess &peer, const QString &script)
    {
        start(peer, {QStringLiteral("/bin/sh"), QStringLiteral("-c"), script});
    }

private slots:
    // The child's raw environment, as getenv() in any program sees it: exactly one COM2,
    // naming the device the peer announces, however COM2 was set before.
    void childGetsCom2NamingTheLine()
    {
        QProcess peer;
        start(peer, {QStringLiteral("/usr/bin/env")});
        QVERIFY(peer.waitForFinished(FinishMs));
        QCOMPARE(peer.exitStatus(), QProcess::NormalExit);
        QCOMPARE(peer.exitCode(), 0);
        const QString out = QString::fromLocal8Bit(peer.readAllStandardOutput());
        const QString err = QString::fromLocal8Bit(peer.readAllStandardError());

        // A second COM2 entry in the environment would be printed as a second line, which a lookup
        // by name would hide.
        const QStringList com2 = out.split(QLatin1Char('\n')).filter(QRegularExpression("^COM2="));
        QCOMPARE(com2.size(), 1);
        // Skips the five characters of "COM2=".
        const QString device = com2[0].mid(5);
        QVERIFY2(device.startsWith(QStringLiteral("/dev/pts/")), qPrintable(device));

        // One line on stderr, naming the same device.
        const QStringList errLines = err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(errLines.size(), 1);
        QVERIFY2(errLines[0].contains(QStringLiteral("COM2 is ") + device + QLatin1Char(',')),
                 qPrintable(err));
    }

    // A child that closes and reopens the port between sends gets each send echoed.
    void childTalksToTheEchoThroughCom2()
    {
        QProcess peer;
        // Descriptor 3 is open for reading and writing. Each head asks for exactly the bytes just
        // sent, 5 for "first" and 10 for "second one", because the open line gives no end of file
        // to stop at. No newline is sent, so the terminal must not hold input back until a line is
        // complete. The echo commands only end the output lines.
        startShell(peer, QStringLiteral(R"(exec 3<>"$COM2"
printf first >&3; head -c 5 <&3; echo
exec 3<&-
exec 3<>"$COM2"
printf 'second one' >&3; head -c 10 <&3; echo
)"));
        QVERIFY(peer.waitForFinished(FinishMs));
        QCOMPARE(peer.exitStatus(), QProcess::NormalExit);
        QCOMPARE(peer.exitCode(), 0);
        QCOMPARE(peer.readAllStandardOutput(), QByteArray("first\nsecond one\n"));
    }

    void exitCodeIsTheChilds_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("success") << QStringLiteral("exit 0") << 0;
        QTest::newRow("failure") << QStringLiteral("exit 7") << 7;
        // $$ is the shell's own process id, so the child dies by the signal. The peer reports this
        // as shells do, 128 plus the signal number: 128 + 9 = 137 for SIGKILL. It still exits
        // normally itself, whatever happened to the child.
        QTest::newRow("killed") << QStringLiteral("kill -KILL $$") << 128 + SIGKILL;
        QTest::newRow("terminated") << QStringLiteral("kill -TERM $$") << 128 + SIGTERM;
    }
    void exitCodeIsTheChilds()
    {
        QFETCH(QString, script);
        QFETCH(int, exitCode);
        QProcess peer;
        startShell(peer, script);
        QVERIFY(peer.waitForFinished(FinishMs));
        QCOMPARE(peer.exitStatus(), QProcess::NormalExit);
        QCOMPARE(peer.exitCode(), exitCode);
    }

    void passesSignalsOn_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("exitCode");
        // Each trap has its own exit code, so the result tells which signal reached the child. 99
        // would mean that none did before the loop ran out.
        QTest::newRow("SIGTERM") << int(SIGTERM) << 42;
        QTest::newRow("SIGINT") << int(SIGINT) << 43;
        QTest::newRow("SIGHUP") << int(SIGHUP) << 44;
    }
    // Signals the peer and expects the child's trap to decide the exit code. The shell runs a trap
    // only after the current command ends, so the loop sleeps in steps of 0.05 seconds; 1200 of
    // them make at least 60 seconds.
    void passesSignalsOn()
    {
        QFETCH(int, signal);
        QFETCH(int, exitCode);
        QProcess peer;
        // The loop is bounded, so a signal that is not passed on cannot leave it behind.
        startShell(peer, QStringLiteral("trap 'exit 42' TERM; trap 'exit 43' INT; "
                                        "trap 'exit 44' HUP; echo ready; "
                                        "i=0; while [ $i -lt 1200 ]; do sleep 0.05; "
                                        "i=$((i + 1)); done; exit 99"));
        QVERIFY(peer.waitForStarted(FinishMs));
        // The script prints "ready" after setting its traps. A signal sent earlier could meet the
        // default action and end the shell with another code.
        QTRY_VERIFY_WITH_TIMEOUT(peer.canReadLine(), FinishMs);
        QCOMPARE(peer.readLine(), QByteArray("ready\n"));
        // The signal goes to the peer's process id alone, so the child can learn of it only
        // through the peer.
        QCOMPARE(::kill(static_cast<pid_t>(peer.processId()), signal), 0);
        QVERIFY(peer.waitForFinished(FinishMs));
        QCOMPARE(peer.exitStatus(), QProcess::NormalExit);
        QCOMPARE(peer.exitCode(), exitCode);
    }

    void badInvocationsFailWithAReason_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        // Wrong usage gives 2, while a program that can't be started gives 127, the code shells
        // use for a command not found.
        QTest::newRow("no program") << QStringList() << 2 << QStringLiteral("usage: ");
        QTest::newRow("missing program")
            << QStringList{QStringLiteral("/nonexistent/program")} << 127
            << QStringLiteral("cannot start /nonexistent/program: No such file or directory");
        // /dev/null exists but isn't executable, so the reason differs from that for a missing
        // file while the exit code stays the same.
        QTest::newRow("not a program")
            << QStringList{QStringLiteral("/dev/null")} << 127
            << QStringLiteral("cannot start /dev/null: Permission denied");
    }
    void badInvocationsFailWithAReason()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        QProcess peer;
        start(peer, arguments);
        QVERIFY(peer.waitForFinished(FinishMs));
        // Even a failed start has to end in an orderly exit of the peer, not in a crash.
        QCOMPARE(peer.exitStatus(), QProcess::NormalExit);
        QCOMPARE(peer.exitCode(), exitCode);
        const QString err = QString::fromLocal8Bit(peer.readAllStandardError());
        QVERIFY2(err.contains(message), qPrintable(err));
    }
};

// QProcess and the timed waits need an event loop but no display, so a core application is enough.
QTEST_GUILESS_MAIN(TestDemoLineProgram)
#include "tst_demoline_program.moc"
