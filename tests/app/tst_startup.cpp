// SPDX-License-Identifier: GPL-3.0-or-later
#include <QProcess>
#include <QTest>

// The program must not come up half-built: when its serial control cannot be created it
// reports why and exits with code 1 without showing the window.
class TestStartup : public QObject {
    Q_OBJECT

private slots:
    void missingControlClassEndsTheProgram()
    {
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(UNREGISTERED_PROGRAM), {});
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 1);
        const QString err = QString::fromUtf8(program.readAllStandardError());
        QVERIFY2(err.contains(QStringLiteral("ClassNotRegisteredError")), qPrintable(err));
        QVERIFY2(err.contains(QStringLiteral("Class not registered")), qPrintable(err));
        QVERIFY2(err.contains(QStringLiteral("{648A5600-2C6E-101B-82B6-000000000014}")),
                 qPrintable(err));
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
