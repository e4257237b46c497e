// SPDX-License-Identifier: GPL-3.0-or-later
// The window on the guest's /dev/ttyS1 (COM2 when COM2 is not set), a port of the kernel's own
// 8250 driver whose far end the host plays: a text sent from the window reaches the far end,
// and the far end's reply reaches the log.
#include "HostLink.h"
#include "PtyPair.h"
#include "Unit1_1.h"
#include "serial/control/Registration.h"
#include "toolkit/Application.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>

#include <memory>
#include <optional>

namespace {

const QString leadIn = QStringLiteral("\u3000");

} // namespace

class TestKernelWindow : public QObject {
    Q_OBJECT

    QStringList m_reports;
    std::unique_ptr<HostLink> m_host;
    std::optional<ScopedEnv> m_portVariable;

private slots:
    void initTestCase()
    {
        m_portVariable.emplace("COM2", std::nullopt);
        m_host = std::make_unique<HostLink>();
        QVERIFY2(m_host->isValid(), qPrintable(m_host->error()));
        serial::registerCommControl();
        toolkit::Application::setErrorReporter(
            [this](const QString &, const QString &text) { m_reports.append(text); });
    }

    void cleanupTestCase()
    {
        toolkit::Application::setErrorReporter({});
        m_host.reset();
        m_portVariable.reset();
    }

    void textSendAndReply()
    {
        TForm1 form;
        form.show();
        form.Button1->click();
        QVERIFY2(m_reports.isEmpty(), qPrintable(m_reports.join('\n')));
        QCOMPARE(form.StatusBar1->panelText(0), QStringLiteral("  COM2:open  "));

        form.Edit1->setText(QStringLiteral("hello ttyS1"));
        form.Button4->click();
        QCOMPARE(m_host->read(11), QByteArray("hello ttyS1"));
        QTRY_COMPARE_WITH_TIMEOUT(form.StatusBar1->panelText(1), leadIn + "send data...",
                                  arrivalTimeoutMs);

        // A reply of the size sent is one receive event, however the bytes trickle in.
        QVERIFY2(m_host->write("reply ttyS1"), qPrintable(m_host->error()));
        QTRY_COMPARE_WITH_TIMEOUT(form.Memo1->document()->lastBlock().text(),
                                  QStringLiteral("Receive>>>reply ttyS1"), arrivalTimeoutMs);
        QCOMPARE(form.StatusBar1->panelText(1), leadIn + "Receive data...");

        form.Button2->click();
        QCOMPARE(form.StatusBar1->panelText(0), QStringLiteral("  COM2:close  "));
        QVERIFY(m_reports.isEmpty());
    }
};

QTEST_MAIN(TestKernelWindow)
#include "tst_kernelwindow.moc"
