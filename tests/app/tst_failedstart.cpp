// SPDX-License-Identifier: GPL-3.0-or-later
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

// The program's own start-up when its window cannot be built: main() as the program has it,
// built with the serial control left unregistered, so that making the window fails for want of
// the control's class.
class TestFailedStart : public QObject {
    Q_OBJECT

private slots:
    void failedStartIsReportedOnStderrWithExitCodeOne()
    {
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Qt names each widget it makes known to assistive tools once a window is shown.
        env.insert(QStringLiteral("QT_LOGGING_RULES"),
                   QStringLiteral("qt.accessibility.cache.debug=true"));
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(SERIALTRY_UNREGISTERED), {});
        QVERIFY2(program.waitForFinished(60000), qPrintable(program.errorString()));
        const QString err = QString::fromLocal8Bit(program.readAllStandardError());
        QVERIFY2(program.exitStatus() == QProcess::NormalExit, qPrintable(err));
        QVERIFY2(program.exitCode() == 1, qPrintable(err));
        QVERIFY2(!err.contains(QLatin1String("name=\"Form1\"")), qPrintable(err));

        // The program's own lines; Qt may add warnings of its own about the environment.
        QStringList lines;
        for (const QString &line : err.split(u'\n')) {
            if (line.startsWith(QLatin1String("serialtry: ")))
                lines << line;
        }
        QCOMPARE(lines.size(), 2);
        const QRegularExpression first(QRegularExpression::anchoredPattern(
            "serialtry: Exception automation::ClassNotRegisteredError in module " +
            QRegularExpression::escape(QStringLiteral(SERIALTRY_UNREGISTERED)) +
            " at serialtry\\+0x[0-9a-f]+\\."));
        QVERIFY2(first.match(lines[0]).hasMatch(), qPrintable(lines[0]));
        QCOMPARE(lines[1], QStringLiteral("serialtry: Class not registered: "
                                          "{648A5600-2C6E-101B-82B6-000000000014}."));
    }
};

QTEST_GUILESS_MAIN(TestFailedStart)
#include "tst_failedstart.moc"
