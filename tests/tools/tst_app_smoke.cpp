// SPDX-License-Identifier: GPL-3.0-or-later
#include "CaughtSignals.h"
#include "ServedEchoLine.h"

#include <QProcess>
#include <QSerialPort>
#include <QTest>

#include <csignal>

// The built program itself, started as a user would start it with COM2 on an echoing line:
// it comes up, stays up, ends normally on SIGTERM without a sanitizer report, and leaves
// the device free for the next program.
class TestAppSmoke : public QObject {
    Q_OBJECT

    static constexpr int FinishMs = 60000;
    static constexpr int StayUpMs = 2000;

private slots:
    void startsStaysUpAndEndsCleanly()
    {
        ServedEchoLine served;
        const QString device = served.devicePath();

        QProcess app;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("COM2"), device);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        app.setProcessEnvironment(env);
        app.start(QStringLiteral(SERIALTRY_PROGRAM), {});
        QVERIFY2(app.waitForStarted(FinishMs), qPrintable(app.errorString()));
        // Up far enough to stop cleanly when asked: however long a busy machine takes to get
        // it there, a SIGTERM before then would find the default action.
        QVERIFY2(waitUntilCatches(app.processId(), SIGTERM, FinishMs),
                 qPrintable(QString::fromLocal8Bit(app.readAllStandardError())));

        // A program that fails to come up ends (or crashes) well within this time.
        QVERIFY2(!app.waitForFinished(StayUpMs),
                 qPrintable(QString::fromLocal8Bit(app.readAllStandardError())));
        QCOMPARE(app.state(), QProcess::Running);

        app.terminate();
        QVERIFY(app.waitForFinished(FinishMs));
        const QString err = QString::fromLocal8Bit(app.readAllStandardError());
        // SIGTERM ends the event loop like closing the window: a normal exit with code 0,
        // never the signal's default action, a crash or a sanitizer abort.
        QVERIFY2(app.exitStatus() == QProcess::NormalExit && app.exitCode() == 0,
                 qPrintable(QStringLiteral("exit status %1, code %2\n%3")
                                .arg(app.exitStatus())
                                .arg(app.exitCode())
                                .arg(err)));
        for (const char *fault : {"ERROR: AddressSanitizer",
                                  "runtime error:", "ERROR: LeakSanitizer", "QObject::connect"})
            QVERIFY2(!err.contains(QLatin1String(fault)), qPrintable(err));

        // The device is free again: another program takes it exclusively and talks over it.
        QSerialPort port(device);
        port.setBaudRate(QSerialPort::Baud9600);
        QVERIFY2(port.open(QIODevice::ReadWrite), qPrintable(port.errorString()));
        port.clear();
        const QByteArray message("ping over the line");
        QCOMPARE(port.write(message), message.size());
        QByteArray received;
        QTRY_VERIFY_WITH_TIMEOUT((received += port.readAll()).size() >= message.size(), FinishMs);
        QCOMPARE(received, message);
        port.close();

        served.stop();
        QVERIFY(!served.error());
    }
};

QTEST_GUILESS_MAIN(TestAppSmoke)
#include "tst_app_smoke.moc"
