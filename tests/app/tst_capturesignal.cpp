// SPDX-License-Identifier: GPL-3.0-or-later
// The built program with --capture, driven as a user drives it (a private Xvfb, clicks and
// keys from xdotool) on a pseudo-terminal mapped as COM2, then asked to stop by SIGTERM: the
// capture on disk is complete up to the port's close record.
#include "CaptureFile.h"
#include "PtyPair.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int slowMs = 60000; // a loaded machine starts an X server and a program slowly

// A private X server on the first free display. It keeps running when its last client leaves
// (-noreset): a server that resets then closes the connection of a client that comes just as
// it does.
class Xvfb {
public:
    Xvfb()
    {
        m_process.start(QStringLiteral("Xvfb"),
                        {QStringLiteral("-displayfd"), QStringLiteral("1"),
                         QStringLiteral("-noreset"), QStringLiteral("-nolisten"),
                         QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                         QStringLiteral("1024x768x24")});
        QByteArray number;
        const QDeadlineTimer deadline(slowMs);
        while (!number.contains('\n') && m_process.waitForReadyRead(int(deadline.remainingTime())))
            number += m_process.readAllStandardOutput();
        if (number.contains('\n'))
            m_display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    }
    ~Xvfb()
    {
        m_process.terminate();
        m_process.waitForFinished(slowMs);
    }
    QString display() const { return m_display; } // "" when it did not start

private:
    QProcess m_process;
    QString m_display;
};

} // namespace

class TestCaptureSignal : public QObject {
    Q_OBJECT

    QString m_display;

    bool xdotool(const QStringList &arguments, QString *output = nullptr)
    {
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        tool.setProcessEnvironment(env);
        tool.start(QStringLiteral("xdotool"), arguments);
        if (!tool.waitForFinished(slowMs) || tool.exitCode() != 0)
            return false;
        if (output)
            *output = QString::fromLatin1(tool.readAllStandardOutput()).section(u'\n', 0, 0);
        return true;
    }
    // Clicks at a place in the window's client area, as its stored layout puts the controls.
    bool click(const QString &window, int x, int y)
    {
        return xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window,
                        QString::number(x), QString::number(y), QStringLiteral("click"),
                        QStringLiteral("1")});
    }
    bool sendText(const QString &window, const QString &text)
    {
        return click(window, 419 + 51, 150 + 9) &&
               xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a")}) &&
               xdotool({QStringLiteral("type"), text}) && click(window, 392 + 56, 232 + 12);
    }

private slots:
    void sigtermWritesOutTheWholeCapture()
    {
        Xvfb xvfb;
        m_display = xvfb.display();
        QVERIFY2(!m_display.isEmpty(), "Xvfb did not start (package xvfb)");
        PtyPair line;
        QVERIFY(line.isValid());
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("session.capture"));

        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(SERIALTRY_PROGRAM), {QStringLiteral("--capture"), path});
        QVERIFY2(program.waitForStarted(slowMs), qPrintable(program.errorString()));

        QString window;
        QVERIFY2(xdotool({QStringLiteral("search"), QStringLiteral("--sync"),
                          QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                          QStringLiteral("^Form1$")},
                         &window),
                 "the window did not show (package xdotool)");
        QVERIFY(click(window, 400 + 37, 24 + 12)); // open com2
        QVERIFY(sendText(window, QStringLiteral("ping")));
        QCOMPARE(line.read(4, slowMs), QByteArray("ping"));
        // The next send only once the capture holds the reply, so the records come in the
        // order the test expects however slowly the machine goes.
        line.write("pong");
        QTRY_COMPARE_WITH_TIMEOUT(CaptureFile(path).rx, QByteArray("pong"), slowMs);
        QVERIFY(sendText(window, QStringLiteral("again")));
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
};

QTEST_GUILESS_MAIN(TestCaptureSignal)
#include "tst_capturesignal.moc"
