// SPDX-License-Identifier: GPL-3.0-or-later
// serialtry-demo-line --replay: a session captured by the window, with a device the test plays
// on a pseudo-terminal, played back to serialtry --script where there is no device.
#include "PtyPair.h"
#include "Unit1_1.h"
#include "serial/capture/Capture.h"
#include "serial/control/Registration.h"
#include "toolkit/Application.h"

#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Makes one real recording, then checks how the demo-line program plays it back. The session is
// captured in this process, between the window and a device the test plays; each playback runs the
// program as a child process and judges it by its exit code and output. The capture file links the
// two halves: the tests that replay the session depend on the setup having written it, while the
// tests of bad captures write their own.
constexpr int FinishMs = 60000;

// How long the recorded device took over its second answer.
constexpr int slowAnswerMs = 250;

// exitCode stays -1 when the program did not start, crashed or ran out of time, which matches none
// of the codes 0, 1 and 2 the tests expect.
struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// serialtry-demo-line with `arguments`, without any display.
Run demoLine(const QStringList &arguments)
{
    QProcess peer;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Only the child's copy of the environment loses these; the test process keeps the display its
    // own window is on.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QLatin1String(name));
    peer.setProcessEnvironment(env);
    peer.start(QStringLiteral(DEMO_LINE_PROGRAM), arguments);
    Run run;
    // After a timeout the output so far is still collected for the failure message, and destroying
    // `peer` on return kills the child.
    if (peer.waitForFinished(FinishMs) && peer.exitStatus() == QProcess::NormalExit)
        run.exitCode = peer.exitCode();
    run.out = QString::fromUtf8(peer.readAllStandardOutput());
    run.err = QString::fromUtf8(peer.readAllStandardError());
    return run;
}

// False on a short write too. The file is closed, and so flushed, on return, before a caller
// passes its path to another process.
bool writeFile(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

} // namespace

// Qt Test runs initTestCase once before the test functions, and skips them if it fails.
class TestReplay : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_capture;

    // Each call overwrites the same file, so only the latest script exists. A failure is fatal
    // because QVERIFY returns without a value and cannot be used in a function that returns one.
    QString scriptFile(const QByteArray &text)
    {
        const QString path = m_dir.filePath(QStringLiteral("replay.script"));
        if (!writeFile(path, text))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

private slots:
    // The session: the window sends AT with CR as its line end and gets OK; then a block, whose
    // answer the device takes its time over.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_capture = m_dir.filePath(QStringLiteral("session.capture"));
        serial::Capture capture;
        serial::registerCommControl(automation::ClassRegistry::instance(), capture);
        QStringList reports;
        toolkit::Application::setErrorReporter(
            [&reports](const QString &, const QString &text) { reports << text; });
        capture.start(m_capture);
        {
            // This scope destroys the form and then the device before the capture stops and the
            // control's class is unregistered.
            PtyPair device;
            QVERIFY(device.isValid());
            TForm1 form;
            form.setMessageRules({exchange::LineEnd::Cr, true});
            form.Button1->click();
            form.Edit1->setText(QStringLiteral("AT\\x01"));
            form.Button4->click();
            // The edit field held the escape as text; the device must get four bytes: A, T, 0x01
            // and the CR line end.
            QCOMPARE(device.read(4), QByteArray("AT\x01\r"));
            device.write("\r\nOK\r\n");
            // Waiting for the first answer to be shown keeps it ahead of the block in the
            // recording.
            QTRY_VERIFY(form.Memo1->toPlainText().contains(QStringLiteral("OK")));
            form.Edit1->setText(QStringLiteral("ab"));
            form.Button3->click();
            // A block is padded with spaces to 20 bytes, here "ab" and 18 spaces.
            QCOMPARE(device.read(20), QByteArray("ab").leftJustified(20, ' '));
            // The pause falls between the block's arrival and its answer, so the recorded gap is
            // at least 250 ms.
            QTest::qSleep(slowAnswerMs);
            device.write("0123456789");
            device.write("abcdefghij");
            QTRY_VERIFY(form.Memo1->toPlainText().endsWith(
                QStringLiteral("Receive>>>0123456789abcdefghij")));
            form.Button2->click();
        }
        capture.stop();
        toolkit::Application::setErrorReporter({});
        // Compared after the form is gone, so errors reported while it closes count as well.
        QCOMPARE(reports, QStringList());
        automation::ClassRegistry::instance().unregisterClass(serial::commControlClassId);
    }

    // A script written for the device passes against its recording, with the recorded delays.
    void aScriptPassesAgainstTheRecording()
    {
        // The doubled backslashes leave the escapes for the script to interpret. The 10 s limit
        // leaves ample room for the recorded delay.
        const QString script = scriptFile("send AT\\x01\n"
                                          "expect ^\\r\\nOK\\r\\n$\n"
                                          "block ab\n"
                                          "expect 0123456789abcdefghij within 10s\n");
        // What follows the capture's path is the program to run and its own arguments. The CR line
        // end must equal the recorded one, or the first send would not match.
        const Run run = demoLine({QStringLiteral("--replay"), m_capture,
                                  QStringLiteral(SERIALTRY_PROGRAM), QStringLiteral("--script"),
                                  script, QStringLiteral("--line-end"), QStringLiteral("cr")});
        QVERIFY2(run.exitCode == 0, qPrintable(run.out + run.err));
        QVERIFY2(run.out.contains(QStringLiteral("passed; 2 sends, 2 expects, 2 matched")),
                 qPrintable(run.out));
        QVERIFY2(run.err.contains(QStringLiteral("answers as the device did in %1 (2 sends "
                                                 "recorded)")
                                      .arg(m_capture)),
                 qPrintable(run.err));
        QVERIFY2(!run.err.contains(QStringLiteral("no answer")), qPrintable(run.err));
        // The block's answer came no sooner than the device gave it.
        const QRegularExpression reply(QStringLiteral("line 4  expect [^:]+: matched \"[^\"]+\" "
                                                      "after ([0-9.]+) (ms|s)"));
        const QRegularExpressionMatch match = reply.match(run.out);
        QVERIFY2(match.hasMatch(), qPrintable(run.out));
        // The time may be printed in either unit: "0.25 s" gives 0.25 * 1000 = 250, "251 ms" stays
        // 251.
        const double ms = match.captured(1).toDouble() * (match.captured(2) == u"s" ? 1000 : 1);
        QVERIFY2(ms >= slowAnswerMs, qPrintable(run.out));
    }

    // A send the recording does not have gets no answer, and the demo line says so.
    void aSendThatDoesNotMatchGetsNoAnswer()
    {
        // Differs from the recorded send in one byte, 0x02 for 0x01. The short limit ends the wait
        // for an answer that never comes.
        const QString script = scriptFile("send AT\\x02\nexpect OK within 300ms\n");
        const Run run = demoLine({QStringLiteral("--replay"), m_capture,
                                  QStringLiteral(SERIALTRY_PROGRAM), QStringLiteral("--script"),
                                  script, QStringLiteral("--line-end"), QStringLiteral("cr")});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(QStringLiteral("serialtry-demo-line: the program sent "
                                                 "\"AT\\x02\\x0d\" where the capture's next "
                                                 "send (line 2) is \"AT\\x01\\x0d\"; it gets no "
                                                 "answer")),
                 qPrintable(run.err));
        QVERIFY2(run.out.contains(QStringLiteral("FAILED, no match within 300 ms; nothing came")),
                 qPrintable(run.out));
    }

    void badCapturesAreRefused_data()
    {
        QTest::addColumn<QByteArray>("capture"); // nothing: no such file
        QTest::addColumn<QString>("message");
        QTest::newRow("no such file") << QByteArray() << QStringLiteral("cannot read the capture ");
        QTest::newRow("not a capture")
            << QByteArray("hello world\n")
            << QStringLiteral(", line 1: its time is not RFC 3339 with microseconds, not a "
                              "capture's record");
        // The time is well formed here, so reading gets past it and fails at the unknown escape.
        QTest::newRow("bytes not escaped")
            << QByteArray("2026-12-15T13:20:03.500210+01:00 tx \\q\n")
            << QStringLiteral(", line 1: its bytes are not escaped as a capture's are");
    }
    void badCapturesAreRefused()
    {
        QFETCH(QByteArray, capture);
        QFETCH(QString, message);
        const QString path = m_dir.filePath(QStringLiteral("bad.capture"));
        // The rows share one path, so a file left by another row would hide the missing-file case.
        QFile::remove(path);
        // Null, not merely empty, marks the row without a file.
        if (!capture.isNull())
            QVERIFY(writeFile(path, capture));
        const Run run = demoLine({QStringLiteral("--replay"), path, QStringLiteral("/bin/true")});
        // /bin/true would exit with 0, so a 2 comes from the demo line itself.
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
    }
};

// The form's widgets need the full application object that QTEST_MAIN creates.
QTEST_MAIN(TestReplay)
#include "tst_replay.moc"
