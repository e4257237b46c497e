// SPDX-License-Identifier: GPL-3.0-or-later
// The window with the real serial control on a simulated modem device mapped as COM2 (the fake
// is preloaded); the test is the far end of the line and drives its modem lines.
#include "FakeModem.h"
#include "PtyPair.h"
#include "Unit1_1.h"
#include "device/ModemThreads.h"
#include "serial/control/Registration.h"
#include "toolkit/Application.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <memory>

namespace {

// Works the form through its own buttons and checks what the user and the far end see: the status
// bar's panels, the bytes that arrive on the pseudo-terminal and the watching threads left behind.
// Each test makes its line before the form, so the form is destroyed first, while its device still
// exists. Errors the application reports are gathered in m_reports, which init() empties and each
// test expects to find empty at its end.
const QString leadIn = QStringLiteral("\u3000");

} // namespace

class TestWindowDevice : public QObject {
    Q_OBJECT

    QStringList m_reports;

private slots:
    void initTestCase()
    {
        // A failure here makes Qt Test skip the tests, and the message says how to run them with
        // the fake in place.
        QVERIFY2(FakeModem::preloaded(), qPrintable(FakeModem::howToPreload()));
        serial::registerCommControl();
        toolkit::Application::setErrorReporter(
            [this](const QString &, const QString &text) { m_reports.append(text); });
    }

    // The reporter holds a pointer to this object, so it is taken away before the object goes.
    void cleanupTestCase() { toolkit::Application::setErrorReporter({}); }

    void init() { m_reports.clear(); }

    void eachLineChangeNamesItselfInTheEventPanel_data()
    {
        QTest::addColumn<int>("line");
        QTest::addColumn<bool>("pulse"); // raised and lowered again, else only raised
        QTest::addColumn<QString>("panel");
        QTest::newRow("CTS") << TIOCM_CTS << false << "Clear-To-Send...";
        QTest::newRow("DSR") << TIOCM_DSR << false << "Data-Set Ready...";
        QTest::newRow("CD") << TIOCM_CD << false << "Carrier Detect...";
        QTest::newRow("a ring") << TIOCM_RI << true << "Ring...";
    }
    void eachLineChangeNamesItselfInTheEventPanel()
    {
        QFETCH(int, line);
        QFETCH(bool, pulse);
        QFETCH(QString, panel);
        PtyPair pty;
        FakeModem modem(pty.slavePath());
        QVERIFY2(modem.isValid(), qPrintable(modem.error()));
        TForm1 form;
        form.Button1->click();
        QVERIFY(form.Comm1->PortOpen());
        // The line is changed only once a thread is blocked waiting on the modem; a change made
        // earlier could go unnoticed.
        QVERIFY(modem.waitUntilWaiting(1));

        if (pulse)
            modem.pulse(line);
        else
            modem.raise(line);
        QTRY_COMPARE_WITH_TIMEOUT(form.StatusBar1->panelText(1), leadIn + panel, arrivalTimeoutMs);
        QCOMPARE(form.StatusBar1->panelText(0), QStringLiteral("  COM2:open  "));
        QVERIFY(m_reports.isEmpty());
    }

    void closingTheWindowEndsTheWatchAndSendsWhatWasAccepted()
    {
        PtyPair line;
        FakeModem modem(line.slavePath());
        QVERIFY2(modem.isValid(), qPrintable(modem.error()));
        {
            // The inner scope ends the form's life while the line and the modem live on to be
            // examined.
            TForm1 form;
            form.Button1->click();
            QVERIFY(modem.waitUntilWaiting(1));
            QCOMPARE(modemLineThreads().size(), 1);
            form.Edit1->setText(QStringLiteral("last words"));
            // No event loop runs between this click and the form's destruction, so the ten bytes
            // must survive the closing.
            form.Button4->click();
        }
        QCOMPARE(modemLineThreads(), QList<pid_t>());
        QCOMPARE(modem.waitersBlocked(), 0);
        QCOMPARE(line.read(10), QByteArray("last words"));
        QVERIFY(m_reports.isEmpty());
    }

    void closeClickedRightAfterASendSendsItWhole()
    {
        PtyPair line;
        TForm1 form;
        form.Button1->click();
        // The character takes three bytes in UTF-8, so the text is 60 bytes. The block has 20
        // bytes and holds only six whole characters, 18 bytes, plus two spaces: 80 bytes in all.
        form.Edit1->setText(QStringLiteral("\u4e2d").repeated(20));
        form.Button4->click();
        form.Button3->click();
        form.Button2->click();
        QCOMPARE(form.StatusBar1->panelText(0), QStringLiteral("  COM2:close  "));
        const QByteArray text = QStringLiteral("\u4e2d").repeated(20).toUtf8();
        const QByteArray block = QStringLiteral("\u4e2d").repeated(6).toUtf8() + "  ";
        QCOMPARE(line.read(text.size() + block.size()), text + block);
        QVERIFY(m_reports.isEmpty());
    }
};

QTEST_MAIN(TestWindowDevice)
#include "tst_windowdevice.moc"
