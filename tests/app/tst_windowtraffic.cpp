// SPDX-License-Identifier: GPL-3.0-or-later
// What the window shows of its line's traffic beside its handlers' work, with the real serial
// control on a pseudo-terminal: the entry box's history of the messages sent.
#include "PtyPair.h"
#include "Unit1_1.h"
#include "WindowTraffic.h"
#include "serial/Capture.h"
#include "serial/Registration.h"
#include "serial/Traffic.h"

#include <QPushButton>
#include <QTest>

class TestWindowTraffic : public QObject {
    Q_OBJECT

    serial::Capture m_capture; // never started
    serial::Traffic m_traffic;

    static void press(QWidget *widget, Qt::Key key, int times = 1)
    {
        for (int i = 0; i < times; ++i)
            QTest::keyClick(widget, key);
    }

private slots:
    void initTestCase()
    {
        serial::registerCommControl(automation::ClassRegistry::instance(), m_capture, &m_traffic);
    }

    // Up and Down give the messages sent, as text or as a block, newest first, and what was
    // being typed past the newest; a send while the port is closed sends nothing and adds
    // nothing.
    void theEntryBoxRecallsTheMessagesSent()
    {
        PtyPair pty;
        QVERIFY(pty.isValid());
        TForm1 form;
        WindowTraffic shown(m_traffic, form);
        form.Button1->click();
        QVERIFY(form.Comm1->PortOpen());

        form.Edit1->setText(QStringLiteral("  hello "));
        form.Button4->click(); // as text
        form.Edit1->setText(QStringLiteral("abc"));
        form.Button3->click(); // as a block of 20 bytes
        QCOMPARE(pty.read(5 + 20), QByteArray("hello") + QByteArray("abc").leftJustified(20));
        form.Button2->click();
        form.Edit1->setText(QStringLiteral("unsent"));
        form.Button4->click();

        form.Edit1->setText(QStringLiteral("dr"));
        press(form.Edit1, Qt::Key_Up);
        QCOMPARE(form.Edit1->text(), QStringLiteral("abc"));
        press(form.Edit1, Qt::Key_Up, 3); // stops at the oldest
        QCOMPARE(form.Edit1->text(), QStringLiteral("hello"));
        press(form.Edit1, Qt::Key_Down);
        QCOMPARE(form.Edit1->text(), QStringLiteral("abc"));
        press(form.Edit1, Qt::Key_Down, 2);
        QCOMPARE(form.Edit1->text(), QStringLiteral("dr"));
    }

    // Twenty characters that fill the block whole come back as they were sent.
    void aFullBlockComesBackWhole()
    {
        PtyPair pty;
        QVERIFY(pty.isValid());
        TForm1 form;
        WindowTraffic shown(m_traffic, form);
        form.Button1->click();
        const QString full = QStringLiteral("\u4e2d").repeated(6) + QStringLiteral("xy");
        form.Edit1->setText(full);
        form.Button3->click();
        form.Edit1->clear();
        press(form.Edit1, Qt::Key_Up);
        QCOMPARE(form.Edit1->text(), full);
    }
};

QTEST_MAIN(TestWindowTraffic)
#include "tst_windowtraffic.moc"
