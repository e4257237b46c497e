// SPDX-License-Identifier: GPL-3.0-or-later
// The window with the real serial control on COM2, a pseudo-terminal behind a name of the test's
// own (as udev's links in /dev/serial/by-id lead to a device node): while the device is away the
// window's title says so, and the form's panels keep their texts.
#include "PtyPair.h"
#include "Unit1_1.h"
#include "serial/control/Registration.h"
#include "toolkit/Application.h"

#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>

namespace {

const QString awayTitle =
    QStringLiteral("Form1 \u2013 COM2 is away; it will be opened again when it returns");

// COM2 named by `name`, which is made to lead to a new pseudo-terminal, and the window shown with
// the port opened on it.
struct WindowOnName {
    explicit WindowOnName(const QString &name) : com2("COM2", QFile::encodeName(name))
    {
        QFile::remove(name);
        if (!device.isValid() || !QFile::link(device.slavePath(), name))
            return;
        form.show();
        form.Button1->click();
    }

    PtyPair device{9};
    ScopedEnv com2;
    TForm1 form;
};

} // namespace

class TestWindowAway : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QStringList m_reports;
    serial::Capture m_capture; // never started

    QString name() const { return m_dir.filePath(QStringLiteral("usb-Test_Adapter_0001-if00")); }
    void pointNameAt(const QString &target)
    {
        QFile::remove(name());
        QVERIFY(QFile::link(target, name()));
    }
    void registerControl(bool reconnect)
    {
        serial::registerCommControl(automation::ClassRegistry::instance(), m_capture, nullptr,
                                    reconnect);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        toolkit::Application::setErrorReporter(
            [this](const QString &, const QString &text) { m_reports.append(text); });
    }

    void cleanupTestCase() { toolkit::Application::setErrorReporter({}); }

    void init()
    {
        m_reports.clear();
        registerControl(true);
    }

    void titleSaysAwayUntilTheDeviceIsBack()
    {
        WindowOnName window(name());
        TForm1 &form = window.form;
        QVERIFY(form.Comm1->PortOpen());
        QCOMPARE(form.windowTitle(), QStringLiteral("Form1"));
        const QString openPanel = form.StatusBar1->panelText(0);
        const QString eventPanel = form.StatusBar1->panelText(1);

        window.device.disconnect();
        QTRY_COMPARE_WITH_TIMEOUT(form.windowTitle(), awayTitle, arrivalTimeoutMs);
        QCOMPARE(form.StatusBar1->panelText(0), openPanel);
        QCOMPARE(form.StatusBar1->panelText(1), eventPanel);

        PtyPair second(9);
        QVERIFY(second.isValid());
        pointNameAt(second.slavePath());
        QTRY_COMPARE_WITH_TIMEOUT(form.windowTitle(), QStringLiteral("Form1"), arrivalTimeoutMs);
        QCOMPARE(form.StatusBar1->panelText(0), openPanel);

        // Both ways through the window, without a click on open.
        form.Edit1->setText(QStringLiteral("ping"));
        form.Button4->click();
        QCOMPARE(second.read(4), QByteArray("ping"));
        second.write("pong");
        QTRY_COMPARE_WITH_TIMEOUT(form.Memo1->document()->lastBlock().text(),
                                  QStringLiteral("Receive>>>pong"), arrivalTimeoutMs);
        QCOMPARE(m_reports, QStringList());
    }

    void closeWhileAwayGivesTheTitleBack()
    {
        WindowOnName window(name());
        TForm1 &form = window.form;
        QVERIFY(form.Comm1->PortOpen());
        window.device.disconnect();
        QTRY_COMPARE_WITH_TIMEOUT(form.windowTitle(), awayTitle, arrivalTimeoutMs);

        form.Button2->click();
        QCOMPARE(form.StatusBar1->panelText(0), QStringLiteral("  COM2:close  "));
        QTRY_COMPARE_WITH_TIMEOUT(form.windowTitle(), QStringLiteral("Form1"), arrivalTimeoutMs);
        QCOMPARE(m_reports, QStringList());
    }

    // serialtry --no-reconnect: the device going away changes nothing in the window.
    void withoutReconnectingNothingShows()
    {
        registerControl(false);
        WindowOnName window(name());
        TForm1 &form = window.form;
        QVERIFY(form.Comm1->PortOpen());
        window.device.disconnect();
        // The send that fails says the device is gone for good: the loss has been seen.
        form.Edit1->setText(QStringLiteral("x"));
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                form.Button4->click();
                return !m_reports.isEmpty();
            }(),
            arrivalTimeoutMs);
        QVERIFY2(m_reports.last().contains(QStringLiteral("close the port and open it again")),
                 qPrintable(m_reports.last()));
        // The control raised whatever it raises for the loss before the send failed; its
        // events go one per turn of the loop, so a few turns deliver them all.
        QTest::qWait(100);
        QCOMPARE(form.windowTitle(), QStringLiteral("Form1"));
    }
};

QTEST_MAIN(TestWindowAway)
#include "tst_windowaway.moc"
