// SPDX-License-Identifier: GPL-3.0-or-later
// The window with the real serial control on COM2=rfc2217://..., a line that a real ser2net
// serves from a pseudo-terminal whose master end the test holds: the window behaves as on a
// local device.
#include "LineSpeed.h"
#include "Typing.h"
#include "Unit1_1.h"
#include "network/RemoteLine.h"
#include "serial/control/Registration.h"
#include "toolkit/Application.h"

#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <qpa/qwindowsysteminterface.h>

namespace {

const QString leadIn = QStringLiteral("\u3000");

QString lastLine(const QPlainTextEdit *memo)
{
    return memo->document()->lastBlock().text();
}

} // namespace

class TestRemoteWindow : public QObject {
    Q_OBJECT

private:
    QStringList m_reports;

private slots:
    void initTestCase()
    {
        serial::registerCommControl();
        toolkit::Application::setErrorReporter(
            [this](const QString &, const QString &text) { m_reports.append(text); });
    }

    void init() { m_reports.clear(); }

    void exchangeThroughTheWindow()
    {
        RemoteLine line; // ser2net starts the line at 115200 baud
        QVERIFY2(line.start(), qPrintable(line.errorString()));
        TForm1 form;
        form.show();
        form.Button1->click();
        QCOMPARE(m_reports, QStringList());
        QCOMPARE(form.StatusBar1->panelText(0), QStringLiteral("  COM2:open  "));
        QVERIFY(form.Comm1->PortOpen());
        QCOMPARE(lineOutputSpeed(qPrintable(line.far().slavePath())), 9600L);

        typeMessage(form, QStringLiteral(" hello "));
        form.Button4->click();
        QCOMPARE(line.far().read(5), QByteArray("hello"));
        QTRY_COMPARE(form.StatusBar1->panelText(1), leadIn + "send data...");

        // Five bytes, the threshold the send set, in two writes: 0xFF twice, and what reads as
        // a telnet sub-negotiation cut after its IAC SB.
        line.far().write("\xFF\xFA");
        QTRY_COMPARE(form.Comm1->InBufferCount(), short(2));
        line.far().write(",e\xFF");
        QTRY_COMPARE(lastLine(form.Memo1), QStringLiteral("Receive>>>\uFFFD\uFFFD,e\uFFFD"));
        QCOMPARE(form.StatusBar1->panelText(1), leadIn + "Receive data...");
        QCOMPARE(form.Memo1->document()->blockCount(), 1);

        typeMessage(form, QStringLiteral("ab"));
        form.Button3->click();
        QCOMPARE(line.far().read(20), QByteArray("ab") + QByteArray(18, ' '));
        QCOMPARE(m_reports, QStringList());
    }

    void serverGoneIsReportedOnSendAndTheLineReopens()
    {
        RemoteLine line;
        QVERIFY2(line.start(), qPrintable(line.errorString()));
        TForm1 form;
        form.Button1->click();
        QVERIFY(form.Comm1->PortOpen());

        line.server().kill();
        QTRY_COMPARE(form.Comm1->CommEvent(), serial::event::DeviceDisconnected);
        typeMessage(form, QStringLiteral("ping"));
        form.Button4->click();
        QCOMPARE(m_reports.size(), 1);
        QVERIFY2(m_reports[0].contains(line.url()) && m_reports[0].contains("disconnected"),
                 qPrintable(m_reports[0]));
        form.Button2->click();
        QCOMPARE(form.StatusBar1->panelText(0), QStringLiteral("  COM2:close  "));

        QVERIFY2(line.start(), qPrintable(line.errorString()));
        form.Button1->click();
        QCOMPARE(m_reports.size(), 1);
        QCOMPARE(form.StatusBar1->panelText(0), QStringLiteral("  COM2:open  "));
        form.Button4->click();
        QCOMPARE(line.far().read(4), QByteArray("ping"));
    }

    // The window system's request to close the window waits while the open does; when the open
    // fails, the window closes once the error box is dismissed.
    void closeDuringAFailingOpenTakesEffectAfterTheReport()
    {
        QTcpServer server; // takes the connection, then drops it, without a word of telnet
        QVERIFY(server.listen(QHostAddress::LocalHost));
        const ScopedEnv com2(
            "COM2", QStringLiteral("rfc2217://127.0.0.1:%1").arg(server.serverPort()).toUtf8());
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        connect(&server, &QTcpServer::newConnection, &form, [&server, &form] {
            QWindowSystemInterface::handleCloseEvent(form.windowHandle());
            server.nextPendingConnection()->abort();
        });
        // A report as the application's own: a modal box, which blocks the window until the
        // user dismisses it.
        bool visibleDuringTheReport = false;
        toolkit::Application::setErrorReporter([&](const QString &, const QString &text) {
            m_reports.append(text);
            visibleDuringTheReport = form.isVisible();
            QDialog box;
            box.setModal(true);
            QTimer::singleShot(0, &box, &QDialog::accept);
            box.exec();
        });
        const auto restore = qScopeGuard([this] {
            toolkit::Application::setErrorReporter(
                [this](const QString &, const QString &text) { m_reports.append(text); });
        });

        form.Button1->click();
        QCOMPARE(m_reports.size(), 1);
        QVERIFY2(m_reports[0].contains("closed the connection"), qPrintable(m_reports[0]));
        QVERIFY(visibleDuringTheReport);
        QTRY_VERIFY(!form.isVisible());
        QVERIFY(!form.Comm1->PortOpen());
    }

    void noServerIsReportedNamingHostAndPort()
    {
        const ScopedEnv com2("COM2", QByteArray("rfc2217://no-such-host.invalid:2000"));
        TForm1 form;
        form.Button1->click();
        QCOMPARE(m_reports,
                 QStringList{QStringLiteral("Cannot open COM2 (rfc2217://no-such-host.invalid:"
                                            "2000): no such host: no-such-host.invalid.")});
        QVERIFY(!form.Comm1->PortOpen());
        QCOMPARE(form.StatusBar1->panelText(0), QString());
    }
};

QTEST_MAIN(TestRemoteWindow)
#include "tst_remotewindow.moc"
