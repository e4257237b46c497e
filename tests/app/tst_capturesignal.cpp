// SPDX-License-Identifier: GPL-3.0-or-later
// The built program with --capture, driven as a user drives it (a private Xvfb, clicks and
// keys from xdotool) on a pseudo-terminal mapped as COM2, then asked to stop by SIGTERM: the
// capture on disk is complete up to the port's close record. A capture into a pipe whose
// reader goes, or into one whose reader stops reading, neither ends the program nor keeps it
// from ending.
#include "CaptureFile.h"
#include "CloseRequest.h"
#include "FileTargets.h"
#include "PtyPair.h"
#include "ScopedEnv.h"
#include "XDriver.h"
#include "Xvfb.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr int slowMs = 60000; // a loaded machine starts an X server and a program slowly

// The lock files that name the pseudo-terminal's slave, as QSerialPort makes them.
QStringList lockFiles(const QString &device)
{
    const QString name = QStringLiteral("LCK..") + device.section(u'/', 2).replace(u'/', u'_');
    QStringList found;
    for (const QString &folder : {QStringLiteral("/run/lock"), QStringLiteral("/var/lock")}) {
        if (QFile::exists(folder + u'/' + name))
            found << folder + u'/' + name;
    }
    return found;
}

} // namespace

class TestCaptureSignal : public QObject {
    Q_OBJECT

    std::unique_ptr<Xvfb> m_xvfb;
    std::unique_ptr<XDriver> m_x;

    // Starts the program with `arguments` and opens COM2 from its window; 0 when the window
    // did not show.
    unsigned long startAndOpen(QProcess &program, const QStringList &arguments)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_xvfb->display());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(SERIALTRY_PROGRAM), arguments);
        if (!program.waitForStarted(slowMs))
            return 0;
        const unsigned long window = m_x->window(program.processId(), QStringLiteral("^Form1$"));
        if (window == 0 || !m_x->click(window, QStringLiteral("Button1"))) // open com2
            return 0;
        return window;
    }
    // Closes the error box the program shows over its window (titled with the program's
    // name), as a user does with Return.
    bool closeErrorBox(qint64 pid)
    {
        const unsigned long box = m_x->window(pid, QStringLiteral("^serialtry$"));
        return box != 0 &&
               m_x->run({QStringLiteral("windowfocus"), QStringLiteral("--sync"),
                         QString::number(box)}) &&
               m_x->run({QStringLiteral("key"), QStringLiteral("Return")});
    }

private slots:
    void initTestCase()
    {
        m_xvfb = std::make_unique<Xvfb>();
        QVERIFY2(!m_xvfb->display().isEmpty(), qPrintable(m_xvfb->error()));
        m_x = std::make_unique<XDriver>(m_xvfb->display());
    }
    void cleanupTestCase()
    {
        m_x.reset();
        m_xvfb.reset();
    }

    void sigtermWritesOutTheWholeCapture()
    {
        PtyPair line;
        QVERIFY(line.isValid());
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("session.capture"));

        QProcess program;
        const unsigned long window = startAndOpen(program, {QStringLiteral("--capture"), path});
        QVERIFY2(window != 0, "the window did not show (package xdotool)");
        QVERIFY(m_x->sendText(window, QStringLiteral("ping")));
        QCOMPARE(line.read(4, slowMs), QByteArray("ping"));
        // The next send only once the capture holds the reply, so the records come in the
        // order the test expects however slowly the machine goes.
        line.write("pong");
        QTRY_COMPARE_WITH_TIMEOUT(CaptureFile(path).rx, QByteArray("pong"), slowMs);
        QVERIFY(m_x->sendText(window, QStringLiteral("again")));
        QCOMPARE(line.read(5, slowMs), QByteArray("again"));

        program.terminate();
        QVERIFY(program.waitForFinished(slowMs));
        const QByteArray err = program.readAllStandardError();
        QVERIFY2(program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0,
                 err.constData());

        const CaptureFile file(path);
        QVERIFY2(file.problems.isEmpty(), qPrintable(file.problems.join(u'\n')));
        QCOMPARE(file.kinds(), (QList<QByteArray>{"open", "tx", "rx", "tx", "close"}));
        QCOMPARE(file.tx, QByteArray("pingagain"));
        QCOMPARE(file.rx, QByteArray("pong"));
    }

    // `serialtry --capture /dev/stdout | head`: when the reader has gone, the write fails with
    // EPIPE instead of SIGPIPE ending the program, which says so once and goes on; it ends
    // normally later and leaves no lock file behind.
    void aPipeWhoseReaderExitsIsSaidOnceAndTheProgramGoesOn()
    {
        PtyPair line;
        QVERIFY(line.isValid());
        int ends[2];
        QCOMPARE(::pipe2(ends, O_CLOEXEC), 0);
        const auto closeEnds = qScopeGuard([&ends] {
            for (int &fd : ends) {
                if (fd >= 0)
                    ::close(fd);
            }
        });
        QProcess program;
        program.setChildProcessModifier([out = ends[1]] { ::dup2(out, STDOUT_FILENO); });
        const unsigned long window =
            startAndOpen(program, {QStringLiteral("--capture"), QStringLiteral("/dev/stdout")});
        ::close(std::exchange(ends[1], -1));
        QVERIFY2(window != 0, "the window did not show (package xdotool)");
        QVERIFY(m_x->sendText(window, QStringLiteral("ping")));
        QCOMPARE(line.read(4, slowMs), QByteArray("ping"));
        QByteArray captured;
        const QDeadlineTimer deadline(slowMs);
        while (!captured.contains(" tx ping\n") && !deadline.hasExpired()) {
            pollfd ready{ends[0], POLLIN, 0};
            if (::poll(&ready, 1, 100) == 1) {
                char bytes[4096];
                const ssize_t count = ::read(ends[0], bytes, sizeof bytes);
                if (count <= 0)
                    break;
                captured.append(bytes, count);
            }
        }
        QVERIFY2(captured.contains(" open COM2 ") && captured.contains(" tx ping\n"),
                 captured.constData());

        ::close(std::exchange(ends[0], -1)); // the reader goes
        line.write("pong");
        QByteArray err;
        QTRY_VERIFY_WITH_TIMEOUT((err += program.readAllStandardError()).contains("Broken pipe"),
                                 slowMs);
        QCOMPARE(program.state(), QProcess::Running);
        QVERIFY(closeErrorBox(program.processId()));
        QVERIFY(m_x->sendText(window, QStringLiteral("again")));
        QCOMPARE(line.read(5, slowMs), QByteArray("again"));
        QVERIFY(!lockFiles(line.slavePath()).isEmpty()); // the port is held, as it should be

        program.terminate();
        QVERIFY(program.waitForFinished(slowMs));
        err += program.readAllStandardError();
        QVERIFY2(program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0,
                 err.constData());
        QCOMPARE(err.count("Cannot write the capture file /dev/stdout: nothing reads it any "
                           "more (Broken pipe); the capture has stopped."),
                 1);
        QVERIFY2(!err.contains("records were lost"), err.constData());
        QCOMPARE(lockFiles(line.slavePath()), QStringList());
    }

    // ESC and BEL in the name COM2 gives come out escaped in the report on stderr, as --list
    // writes them: the terminal shows them and is not retitled.
    void aControlSequenceInCom2IsEscapedOnStderr()
    {
        const ScopedEnv port("COM2", QByteArray("/dev/\x1b]0;x\a"));
        QProcess program;
        const unsigned long window = startAndOpen(program, {});
        QVERIFY2(window != 0, "the window did not show (package xdotool)");
        const QByteArray said = "serialtry: Cannot open COM2 (/dev/\\x1b]0;x\\x07): ";
        QByteArray err;
        QTRY_VERIFY2_WITH_TIMEOUT((err += program.readAllStandardError()).contains(said),
                                  err.constData(), slowMs);
        QVERIFY(closeErrorBox(program.processId()));
        program.terminate();
        QVERIFY(program.waitForFinished(slowMs));
        err += program.readAllStandardError();
        QVERIFY2(program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0,
                 err.constData());
        QVERIFY2(!err.contains('\x1b') && !err.contains('\a'), err.constData());
    }

    // The capture waits in a FIFO whose reader has stopped reading: the window answers, and
    // each way to end the program ends it within the capture's stop limit, saying how many
    // records were lost.
    void endsWhileTheCaptureWaitsInAFullPipe_data()
    {
        QTest::addColumn<int>("ending"); // a signal, or 0 for the window's close request
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
        QTest::newRow("closing the window") << 0;
    }
    void endsWhileTheCaptureWaitsInAFullPipe()
    {
        QFETCH(int, ending);
        PtyPair line;
        QVERIFY(line.isValid());
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("fifo"));
        const QByteArray name = QFile::encodeName(path);
        QCOMPARE(::mkfifo(name.constData(), 0600), 0);
        const int reader = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(reader >= 0);
        const auto closeReader = qScopeGuard([reader] { ::close(reader); });
        const int capacity = ::fcntl(reader, F_SETPIPE_SZ, 4096);
        QVERIFY(capacity > 0);
        // The test's own, to fill the pipe.
        const int writer = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(writer >= 0);
        const auto closeWriter = qScopeGuard([writer] { ::close(writer); });

        QProcess program;
        const unsigned long window = startAndOpen(program, {QStringLiteral("--capture"), path});
        QVERIFY2(window != 0, "the window did not show (package xdotool)");
        // A send first: the window takes what arrives once it has sent something.
        QVERIFY(m_x->sendText(window, QStringLiteral("ping")));
        QCOMPARE(line.read(4, slowMs), QByteArray("ping"));
        // The pipe holds all it takes from here on, so the reply and "again" wait in the
        // capture when the program ends. (A write of the test's that would wait is no sign of
        // that: it would once the pipe held the open record.)
        QVERIFY(fillPipe(writer, reader, capacity));
        line.write(QByteArray("0123456789abcdef\r\n").repeated(2000));
        QVERIFY(m_x->sendText(window, QStringLiteral("again")));
        QCOMPARE(line.read(5, slowMs), QByteArray("again"));

        if (ending != 0)
            QCOMPARE(::kill(pid_t(program.processId()), ending), 0);
        else
            QVERIFY(requestWindowClose(m_xvfb->display().toLocal8Bit(), window));
        QVERIFY2(program.waitForFinished(slowMs), "the program did not end");
        const QByteArray err = program.readAllStandardError();
        QVERIFY2(program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0,
                 err.constData());
        QCOMPARE(err.count("records were lost"), 1);
        QVERIFY2(err.contains("did not take what waited within 2 s"), err.constData());
        struct stat status {};
        QVERIFY(::stat(name.constData(), &status) == 0 && S_ISFIFO(status.st_mode));
        QCOMPARE(lockFiles(line.slavePath()), QStringList());
    }
};
QTEST_GUILESS_MAIN(TestCaptureSignal)
#include "tst_capturesignal.moc"
