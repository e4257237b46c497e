// SPDX-License-Identifier: GPL-3.0-or-later
// serialtry --script as a user or a CI job runs it, without any display, against a far end the
// test plays on a pseudo-terminal: the exit codes for a far end that answers, answers wrong,
// answers late, and goes away and comes back; the JUnit report read back.
#include "CaptureFile.h"
#include "PtyPair.h"
#include "ScopedEnv.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <csignal>
#include <memory>
#include <optional>
#include <sys/stat.h>

namespace {

constexpr int FinishMs = 60000;

// The program running a script, with no display at all.
class ScriptRun {
public:
    ScriptRun(const QTemporaryDir &dir, const QByteArray &script, QStringList options = {})
    {
        const QString path = dir.filePath(QStringLiteral("test.script"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(script) < 0)
            qFatal("cannot write %s", qPrintable(path));
        file.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QLatin1String(name));
        m_program.setProcessEnvironment(env);
        m_program.start(QStringLiteral(SERIALTRY_PROGRAM),
                        QStringList{QStringLiteral("--script"), path} + options);
    }
    ~ScriptRun()
    {
        if (m_program.state() != QProcess::NotRunning) {
            m_program.kill();
            m_program.waitForFinished(FinishMs);
        }
    }

    // Waits until the program has said `text` on stdout.
    bool says(const QByteArray &text)
    {
        return QTest::qWaitFor(
                   [&] {
                       m_out += m_program.readAllStandardOutput();
                       return m_out.contains(text) || m_program.state() == QProcess::NotRunning;
                   },
                   FinishMs) &&
               (m_out += m_program.readAllStandardOutput()).contains(text);
    }
    // The exit code once the program has ended; -1 when it did not end or crashed.
    int finish()
    {
        // waitForFinished() is false for a program that has ended already.
        if (m_program.state() != QProcess::NotRunning && !m_program.waitForFinished(FinishMs))
            return -1;
        if (m_program.exitStatus() != QProcess::NormalExit)
            return -1;
        m_out += m_program.readAllStandardOutput();
        m_err += m_program.readAllStandardError();
        return m_program.exitCode();
    }
    qint64 pid() const { return m_program.processId(); }
    const QByteArray &out() const { return m_out; }
    const QByteArray &err() const { return m_err; }
    QString report() const { return QString::fromUtf8(m_out + "\n--- stderr:\n" + m_err); }

private:
    QProcess m_program;
    QByteArray m_out;
    QByteArray m_err;
};

// A JUnit report read back: its suite's counts and each test case with what it failed with.
struct JUnit {
    QMap<QString, QString> suite;
    struct Case {
        QString name;
        QString outcome; // "", "failure" or "error"
        QString message;
        QString text;
    };
    QList<Case> cases;
    QString error;

    explicit JUnit(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            error = file.errorString();
            return;
        }
        QXmlStreamReader xml(&file);
        while (xml.readNextStartElement()) {
            if (xml.name() == u"testsuites")
                continue;
            if (xml.name() != u"testsuite") {
                xml.skipCurrentElement();
                continue;
            }
            for (const QXmlStreamAttribute &attribute : xml.attributes())
                suite.insert(attribute.name().toString(), attribute.value().toString());
            while (xml.readNextStartElement()) {
                Case c{xml.attributes().value(QStringLiteral("name")).toString(), {}, {}, {}};
                while (xml.readNextStartElement()) {
                    c.outcome = xml.name().toString();
                    c.message = xml.attributes().value(QStringLiteral("message")).toString();
                    c.text = xml.readElementText();
                }
                cases.append(c);
            }
        }
        if (xml.hasError())
            error = xml.errorString();
    }
};

} // namespace

class TestScriptRun : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // What is sent is what the send buttons send, with the line end given and the escapes
    // read; every expect matches, and the summary has the reply times.
    void aFarEndThatAnswersPasses()
    {
        PtyPair line;
        QVERIFY(line.isValid());
        ScriptRun run(m_dir,
                      "# a check\n"
                      "send AT\\x01\n"
                      "expect OK\\r\\n$ within 10s\n"
                      "repeat 2\n"
                      "  block ab\n"
                      "  expect b.*z\n"
                      "end\n",
                      {QStringLiteral("--line-end"), QStringLiteral("crlf"),
                       QStringLiteral("--capture"),
                       m_dir.filePath(QStringLiteral("pass.capture"))});
        QCOMPARE(line.read(5), QByteArray("AT\x01\r\n"));
        // Replies as long as the sends: each is one receive event.
        line.write("\r\nOK\r\n");
        for (int pass = 0; pass < 2; ++pass) {
            QCOMPARE(line.read(20), QByteArray("ab").leftJustified(20, ' '));
            line.write("bcdefghijklmnopqrstz");
        }
        QCOMPARE(run.finish(), 0);
        QVERIFY2(run.out().contains("line 3  expect OK\\r\\n$: matched \"OK\\x0d\\x0a\" after "),
                 qPrintable(run.report()));
        QVERIFY2(run.out().contains("line 6 (2/2)  expect b.*z: matched \"bcdefghijklmnopqrstz\""),
                 qPrintable(run.report()));
        QVERIFY2(!run.out().contains("time was up"), qPrintable(run.report()));
        QVERIFY2(run.out().contains("passed; 3 sends, 3 expects, 3 matched; reply times min "),
                 qPrintable(run.report()));
        QVERIFY2(run.out().contains(", p50 ") && run.out().contains(", p99 "),
                 qPrintable(run.report()));
        QCOMPARE(line.readAvailable(), QByteArray());

        // The capture is the window's: the port opened and closed, every byte each way.
        const CaptureFile capture(m_dir.filePath(QStringLiteral("pass.capture")));
        QCOMPARE(capture.problems, QStringList());
        QCOMPARE(capture.kinds(),
                 QList<QByteArray>({"open", "tx", "rx", "tx", "rx", "tx", "rx", "close"}));
        const QByteArray block = QByteArray("ab").leftJustified(20, ' ');
        QCOMPARE(capture.tx, "AT\x01\r\n" + block + block);
        QCOMPARE(capture.rx, QByteArray("\r\nOK\r\nbcdefghijklmnopqrstzbcdefghijklmnopqrstz"));
    }

    // A wrong answer fails the expect, and the run stops there: what came is shown escaped,
    // with the script's line.
    void aWrongAnswerFails()
    {
        PtyPair line;
        ScriptRun run(m_dir,
                      "send ping\n"
                      "expect pong within 10s\n"
                      "send never\n",
                      {QStringLiteral("--junit"), m_dir.filePath(QStringLiteral("wrong.xml"))});
        QCOMPARE(line.read(4), QByteArray("ping"));
        // A reply with a terminal's escape, and a character XML 1.0 does not take (U+FFFE).
        line.write("pung\r\n\x1b[2J\xef\xbf\xbe");
        QCOMPARE(run.finish(), 1);
        QVERIFY2(run.out().contains("line 2  expect pong: FAILED, no match within 10 s; what "
                                    "came since the last match: \"pung\\x0d\\x0a\\x1b[2J\xef\xbf"
                                    "\xbe\" (13 bytes)"),
                 qPrintable(run.report()));
        QVERIFY2(run.out().contains("FAILED: no match at line 2; 1 send, 1 expect, 0 matched"),
                 qPrintable(run.report()));
        QVERIFY(!run.out().contains('\x1b'));
        // The step after the failed one did not run.
        QCOMPARE(line.readAvailable(), QByteArray());

        const JUnit junit(m_dir.filePath(QStringLiteral("wrong.xml")));
        QCOMPARE(junit.error, QString());
        QCOMPARE(junit.suite.value(QStringLiteral("name")), QStringLiteral("test.script"));
        QCOMPARE(junit.suite.value(QStringLiteral("tests")), QStringLiteral("1"));
        QCOMPARE(junit.suite.value(QStringLiteral("failures")), QStringLiteral("1"));
        QCOMPARE(junit.suite.value(QStringLiteral("errors")), QStringLiteral("0"));
        QCOMPARE(junit.cases.size(), 1);
        QCOMPARE(junit.cases[0].name, QStringLiteral("line 2: expect pong"));
        QCOMPARE(junit.cases[0].outcome, QStringLiteral("failure"));
        QCOMPARE(junit.cases[0].message, QStringLiteral("no match within 10 s"));
        QCOMPARE(junit.cases[0].text,
                 QStringLiteral("What came since the last match: "
                                "\"pung\\x0d\\x0a\\x1b[2J\\xef\\xbf\\xbe\" (13 bytes)"));
    }

    // An answer that comes after the step's time is too late; one that comes late but within it
    // passes, and its reply time shows how late.
    void aLateAnswer()
    {
        {
            PtyPair line;
            ScriptRun run(m_dir, "send ping\nexpect ping within 200ms\n");
            QCOMPARE(line.read(4), QByteArray("ping"));
            QVERIFY2(run.says("FAILED, no match within 200 ms; nothing came"),
                     qPrintable(run.report()));
            line.write("ping");
            QCOMPARE(run.finish(), 1);
        }
        PtyPair line;
        ScriptRun run(m_dir, "send ping\nexpect ping within 30s\n");
        QCOMPARE(line.read(4), QByteArray("ping"));
        QTest::qSleep(300); // the far end takes its time
        line.write("ping");
        QCOMPARE(run.finish(), 0);
        const QRegularExpression matched(QStringLiteral("matched \"ping\" after ([0-9.]+) ms"));
        const QRegularExpressionMatch match = matched.match(QString::fromUtf8(run.out()));
        QVERIFY2(match.hasMatch(), qPrintable(run.report()));
        QVERIFY2(match.captured(1).toDouble() >= 300, qPrintable(run.report()));
    }

    // A reply shorter than the send's receive threshold (7 bytes here) raises no receive event
    // under it; the expect reads every byte as it comes, and matches while its time still runs.
    void aReplyShorterThanTheSendMatchesAtOnce()
    {
        PtyPair line;
        ScriptRun run(m_dir, "send AT+GMR\\r\nexpect OK within 600s\nsend AT\\r\n");
        QCOMPARE(line.read(7), QByteArray("AT+GMR\r"));
        line.write("OK");
        // The next send goes out only once the expect has matched.
        QCOMPARE(line.read(3), QByteArray("AT\r"));
        QCOMPARE(run.finish(), 0);
        QVERIFY2(run.out().contains("matched \"OK\" after "), qPrintable(run.report()));
    }

    // A line that goes away while an expect waits, and comes back within its time, is waited
    // for and opened again; the run goes on and passes.
    void aLineThatGoesAndComesBackIsWaitedFor()
    {
        const QString name = m_dir.filePath(QStringLiteral("usb-Test_Adapter_0001-if00"));
        QFile::remove(name);
        auto first = std::make_unique<PtyPair>(9);
        QVERIFY(QFile::link(first->slavePath(), name));
        const ScopedEnv com2("COM2", QFile::encodeName(name));
        ScriptRun run(m_dir, "send one\n"
                             "expect one\n"
                             "expect two within 30s\n"
                             "send three\n"
                             "expect three\n");
        QCOMPARE(first->read(3), QByteArray("one"));
        first->write("one");
        QVERIFY2(run.says("line 2  expect one: matched"), qPrintable(run.report()));
        // The name goes first: the pseudo-terminal's number may be another's once it is gone.
        QVERIFY(QFile::remove(name));
        first.reset();
        QVERIFY2(run.says("COM2 went away"), qPrintable(run.report()));

        PtyPair second(9);
        QVERIFY(QFile::link(second.slavePath(), name));
        QVERIFY2(run.says("COM2 is back"), qPrintable(run.report()));
        second.write("two");
        QCOMPARE(second.read(5), QByteArray("three"));
        second.write("three");
        QCOMPARE(run.finish(), 0);
        QVERIFY2(run.out().contains("passed; 2 sends, 3 expects, 3 matched"),
                 qPrintable(run.report()));
    }

    // A line away for longer than the step's time, or gone with --no-reconnect, fails with 3.
    // COM2 is a name of the test's own, taken away with the line: a pseudo-terminal's number
    // is another program's once it is gone.
    void aLineThatStaysAwayFails_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QByteArray>("said");
        QTest::newRow("away past the step's time")
            << QStringList()
            << QByteArray("COM2 went away and was not back within the step's "
                          "time (10 s)");
        QTest::newRow("--no-reconnect") << QStringList{QStringLiteral("--no-reconnect")}
                                        << QByteArray("COM2 was disconnected, and "
                                                      "--no-reconnect leaves it so");
    }
    void aLineThatStaysAwayFails()
    {
        QFETCH(QStringList, options);
        QFETCH(QByteArray, said);
        const QString name = m_dir.filePath(QStringLiteral("usb-Test_Adapter_0002-if00"));
        QFile::remove(name);
        auto line = std::make_unique<PtyPair>(9);
        QVERIFY(QFile::link(line->slavePath(), name));
        const ScopedEnv com2("COM2", QFile::encodeName(name));
        ScriptRun run(m_dir, "send a\nexpect b within 10s\n",
                      options + QStringList{QStringLiteral("--junit"),
                                            m_dir.filePath(QStringLiteral("away.xml"))});
        QCOMPARE(line->read(1), QByteArray("a"));
        QVERIFY(QFile::remove(name));
        line.reset();
        QCOMPARE(run.finish(), 3);
        QVERIFY2(run.out().contains("line 2  expect b: FAILED: " + said), qPrintable(run.report()));
        QVERIFY2(run.err().contains("serialtry: line 2  expect b: " + said),
                 qPrintable(run.report()));
        const JUnit junit(m_dir.filePath(QStringLiteral("away.xml")));
        QCOMPARE(junit.suite.value(QStringLiteral("errors")), QStringLiteral("1"));
        QCOMPARE(junit.cases.size(), 1);
        QCOMPARE(junit.cases[0].outcome, QStringLiteral("error"));
        QCOMPARE(junit.cases[0].message.toUtf8(), said);
    }

    void aPortThatCannotBeOpenedFails()
    {
        const QString missing = m_dir.filePath(QStringLiteral("no\x1b[31mdevice"));
        const ScopedEnv com2("COM2", QFile::encodeName(missing));
        ScriptRun run(m_dir, "send a\n");
        QCOMPARE(run.finish(), 3);
        QVERIFY2(run.err().startsWith("serialtry: opening COM2: Cannot open COM2 ("),
                 qPrintable(run.report()));
        QVERIFY2(run.err().contains("no\\x1b[31mdevice") && !run.err().contains('\x1b'),
                 qPrintable(run.report()));
        QVERIFY2(run.out().contains("FAILED: the port failed at opening COM2; 0 sends"),
                 qPrintable(run.report()));
    }

    // Every problem of a script is said with its line before anything is sent: the port is
    // not even opened.
    void aBadScriptSendsNothing()
    {
        PtyPair line;
        const QString report = m_dir.filePath(QStringLiteral("bad.xml"));
        ScriptRun run(m_dir, "send a\nexpect (\nwait 2\nrepeat 2\n",
                      {QStringLiteral("--junit"), report});
        QCOMPARE(run.finish(), 2);
        const QString script = m_dir.filePath(QStringLiteral("test.script"));
        QCOMPARE(QString::fromUtf8(run.err()),
                 QStringLiteral("serialtry: %1:2: the pattern '(' is not a regular expression: "
                                "missing closing parenthesis at character 2 of the pattern\n"
                                "serialtry: %1:3: wait takes a duration such as 250ms or 2s (up "
                                "to 86400s), not '2'\n"
                                "serialtry: %1:4: repeat without an end\n")
                     .arg(script));
        QCOMPARE(run.out(), QByteArray());
        QCOMPARE(line.readAvailable(), QByteArray());
        const JUnit junit(report);
        QCOMPARE(junit.cases.size(), 1);
        QCOMPARE(junit.cases[0].outcome, QStringLiteral("error"));
        QCOMPARE(junit.cases[0].message,
                 QStringLiteral("the script has 3 problems and was not run"));
        QVERIFY(junit.cases[0].text.startsWith(QStringLiteral("line 2: the pattern '('")));
    }

    // The report's file is checked before anything is sent: a FIFO that nobody reads and a
    // folder are refused at once and left as they are; a regular file's old content goes.
    void theReportFile()
    {
        PtyPair line;
        const QString fifo = m_dir.filePath(QStringLiteral("report.fifo"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        for (const QString &target : {fifo, m_dir.path()}) {
            ScriptRun run(m_dir, "send a\n", {QStringLiteral("--junit"), target});
            QCOMPARE(run.finish(), 2);
            QVERIFY2(run.err().startsWith("serialtry: Cannot write the report to " +
                                          QFile::encodeName(target) + ": "),
                     qPrintable(run.report()));
        }
        struct stat status {};
        QCOMPARE(::stat(QFile::encodeName(fifo).constData(), &status), 0);
        QVERIFY(S_ISFIFO(status.st_mode));
        QCOMPARE(line.readAvailable(), QByteArray());

        const QString old = m_dir.filePath(QStringLiteral("old.xml"));
        QFile file(old);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(100000, 'x'));
        file.close();
        ScriptRun run(m_dir, "send a\nexpect a\n", {QStringLiteral("--junit"), old});
        QCOMPARE(line.read(1), QByteArray("a"));
        line.write("a");
        QCOMPARE(run.finish(), 0);
        const JUnit junit(old);
        QCOMPARE(junit.error, QString());
        QCOMPARE(junit.suite.value(QStringLiteral("tests")), QStringLiteral("1"));
        QCOMPARE(junit.cases.size(), 1);
        QCOMPARE(junit.cases[0].outcome, QString());
    }

    // SIGTERM ends a run in order: the port closed, the report written, 128 + the signal.
    void aSignalStopsTheRunInOrder()
    {
        PtyPair line;
        const QString report = m_dir.filePath(QStringLiteral("stopped.xml"));
        ScriptRun run(m_dir, "send a\nwait 60s\n", {QStringLiteral("--junit"), report});
        QVERIFY2(run.says("line 2  wait 60 s"), qPrintable(run.report()));
        QCOMPARE(::kill(pid_t(run.pid()), SIGTERM), 0);
        QCOMPARE(run.finish(), 128 + SIGTERM);
        QVERIFY2(run.out().contains("stopped by a signal at line 2"), qPrintable(run.report()));
        const JUnit junit(report);
        QCOMPARE(junit.cases.size(), 1);
        QCOMPARE(junit.cases[0].outcome, QStringLiteral("error"));
        QCOMPARE(junit.cases[0].message, QStringLiteral("stopped by a signal"));
    }
};

QTEST_GUILESS_MAIN(TestScriptRun)
#include "tst_scriptrun.moc"
