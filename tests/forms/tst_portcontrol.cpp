// SPDX-License-Identifier: GPL-3.0-or-later
#include "FormFixture.h"

#include <QPushButton>
#include <QTest>

using automation::Variant;

namespace {

// Clicks Button1 to open the port and Button2 to close it, and compares the comm object's log with
// the exact calls expected, together with panel 0 and the reports. This list is a complete
// successful open in its order: six settings, the test of the state, then the opening itself.
// Tests of an open that stops early expect a prefix of it, so a changed step in the handler means
// a change here. The log is cleared between clicks where only the later one counts.
const QStringList openCalls = {
    "put CommPort=2",         "put InBufferSize=1024",
    "put OutBufferSize=1024", "put Settings=\"9600,N,8,1\"",
    "put InputLen=0",         "put InBufferCount=0",
    "get PortOpen",           "put PortOpen=true",
};

} // namespace

class TestPortControl : public QObject {
    Q_OBJECT

private slots:
    void firstOpenWritesTheSettingsThenOpens()
    {
        FormFixture f;
        f.form->Button1->click();
        QCOMPARE(f.comm->log(), openCalls);
        QCOMPARE(f.panel(0), QStringLiteral("  COM2:open  "));
        QVERIFY(f.reports.isEmpty());
    }

    void openWhileOpenRewritesSettingsAndStopsAtTheTest()
    {
        FormFixture f;
        f.form->Button1->click();
        f.comm->clearLog();
        // The panel already reads open after the first click, so writing the same text again would
        // go unseen. The marker shows that the panel is not written at all.
        f.form->StatusBar1->setPanelText(0, QStringLiteral("marker"));
        f.form->Button1->click();
        // The first seven calls are the six settings and "get PortOpen"; the eighth, the opening,
        // must be absent.
        QCOMPARE(f.comm->log(), openCalls.mid(0, 7));
        QCOMPARE(f.panel(0), QStringLiteral("marker"));
    }

    void closeWhileOpen()
    {
        FormFixture f;
        f.form->Button1->click();
        f.comm->clearLog();
        f.form->Button2->click();
        QCOMPARE(f.comm->log(), QStringList({"get PortOpen", "put PortOpen=false"}));
        QCOMPARE(f.panel(0), QStringLiteral("  COM2:close  "));
    }

    void closeWhileClosedDoesNothing()
    {
        FormFixture f;
        f.form->Button2->click();
        QCOMPARE(f.comm->log(), QStringList({"get PortOpen"}));
        QCOMPARE(f.panel(0), QString());
    }

    void closeThenOpenAgain()
    {
        FormFixture f;
        f.form->Button1->click();
        f.form->Button2->click();
        QCOMPARE(f.panel(0), QStringLiteral("  COM2:close  "));
        f.form->Button1->click();
        QCOMPARE(f.panel(0), QStringLiteral("  COM2:open  "));
    }

    void anyNonZeroPortOpenCountsAsOpen()
    {
        FormFixture f;
        // Automation usually stores true as -1. A raw 1 would be taken for closed by code that
        // compares with that value, so both handlers must test for non-zero.
        f.comm->preset(serial::dispid::PortOpen, Variant::fromRawBool(1));
        f.form->Button1->click();
        QCOMPARE(f.comm->log().last(), QStringLiteral("get PortOpen"));
        f.form->Button2->click();
        QCOMPARE(f.comm->log().last(), QStringLiteral("put PortOpen=false"));
    }

    void refusalEndsTheOpenAtThatStep_data()
    {
        QTest::addColumn<int>("step");
        // One row for each call, named after it, so a step added to the list is covered without
        // further change.
        for (int step = 0; step < openCalls.size(); ++step)
            QTest::addRow("%s", qPrintable(openCalls[step])) << step;
    }
    void refusalEndsTheOpenAtThatStep()
    {
        QFETCH(int, step);
        FormFixture f;
        // The refusal is set by the call without its value: "put CommPort=2" becomes "put
        // CommPort". "get PortOpen" has no equals sign and stays whole.
        const QString call = openCalls[step].section('=', 0, 0);
        f.comm->refuse(call, QStringLiteral("Cannot open COM2 (/dev/ttyS1): no such device"));
        f.form->Button1->click();

        // The refused call is logged too, hence step + 1: a refusal at step 3 leaves four calls,
        // the last being the Settings one.
        QCOMPARE(f.comm->log(), openCalls.mid(0, step + 1));
        QCOMPARE(f.reports.size(), 1);
        // The report ends with a full stop that the refusal text lacks. In refusalEndsTheClose the
        // text already ends with "!" and nothing is added.
        QCOMPARE(f.reports[0].text,
                 QStringLiteral("Cannot open COM2 (/dev/ttyS1): no such device."));
        QCOMPARE(f.reports[0].caption, toolkit::Application::titleFromProgramPath(
                                           QCoreApplication::applicationFilePath()));
        // A failed open never leaves the panel claiming the port is open.
        QCOMPARE(f.panel(0), QString());

        // The window goes on working after the report.
        f.form->Button1->click();
        // The same click now succeeds with nothing reset in between, so a refusal holds for one
        // call only.
        QCOMPARE(f.panel(0), QStringLiteral("  COM2:open  "));
    }

    void refusalEndsTheClose_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("state read") << "get PortOpen" << QStringList{"get PortOpen"};
        QTest::newRow("close") << "put PortOpen"
                               << QStringList{"get PortOpen", "put PortOpen=false"};
    }
    void refusalEndsTheClose()
    {
        QFETCH(QString, call);
        QFETCH(QStringList, calls);
        FormFixture f;
        f.form->Button1->click();
        f.comm->clearLog();
        f.comm->refuse(call, QStringLiteral("Port busy!"));
        f.form->Button2->click();
        QCOMPARE(f.comm->log(), calls);
        QCOMPARE(f.reports.size(), 1);
        QCOMPARE(f.reports[0].text, QStringLiteral("Port busy!"));
        // The port was not closed, so the panel must still say it is open, both when the state
        // read fails and when the close itself does.
        QCOMPARE(f.panel(0), QStringLiteral("  COM2:open  "));
    }
};

QTEST_MAIN(TestPortControl)
#include "tst_portcontrol.moc"
