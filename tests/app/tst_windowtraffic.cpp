// SPDX-License-Identifier: GPL-3.0-or-later
// What the window shows of its line's traffic beside its handlers' work, with the real serial
// control on a pseudo-terminal: the entry box's history of the messages sent.
#include "PtyPair.h"
#include "Unit1_1.h"
#include "WindowTraffic.h"
#include "serial/capture/Capture.h"
#include "serial/control/Registration.h"
#include "serial/control/Traffic.h"

#include <QPushButton>
#include <QTest>
#include <QTextBlock>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

namespace {

using Wall = std::chrono::system_clock;

// The form on a fresh pseudo-terminal with the port open, its traffic shown.
struct OpenWindow {
    explicit OpenWindow(serial::Traffic &traffic) : shown(traffic, form) { form.Button1->click(); }
    // Sends `text` as text, and takes it at the far end.
    void send(const QString &text)
    {
        form.Edit1->setText(text);
        form.Button4->click();
        pty.read(text.toUtf8().size());
    }
    // The far end writes `bytes`; then the log holds `lines` lines.
    bool reply(QByteArrayView bytes, int lines)
    {
        pty.write(bytes);
        return QTest::qWaitFor(
            [&] {
                return form.Memo1->document()->blockCount() >= lines &&
                       !form.Memo1->document()->isEmpty();
            },
            arrivalTimeoutMs);
    }
    QTextBlock line(int number) const { return form.Memo1->document()->findBlockByNumber(number); }

    PtyPair pty;
    TForm1 form;
    WindowTraffic shown;
};

} // namespace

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
        OpenWindow window(m_traffic);
        QVERIFY(window.pty.isValid());
        QVERIFY(window.form.Comm1->PortOpen());
        TForm1 &form = window.form;
        PtyPair &pty = window.pty;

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

    // The history keeps a message as it was typed: its escapes and its line end are made into
    // bytes again when it is sent once more, so a recalled message puts the same bytes out.
    void theEntryBoxRecallsMessagesAsTyped()
    {
        OpenWindow window(m_traffic);
        QVERIFY(window.form.Comm1->PortOpen());
        TForm1 &form = window.form;
        form.setMessageRules({exchange::LineEnd::CrLf, true});
        form.Edit1->setText(QStringLiteral(" AT\\xff "));
        form.Button4->click();
        QCOMPARE(window.pty.read(5), QByteArray("AT\xff\r\n"));
        form.Edit1->setText(QStringLiteral("b\\t"));
        form.Button3->click();
        QCOMPARE(window.pty.read(20), QByteArray("b\t").leftJustified(20, ' '));

        form.Edit1->clear();
        press(form.Edit1, Qt::Key_Up);
        QCOMPARE(form.Edit1->text(), QStringLiteral("b\\t"));
        press(form.Edit1, Qt::Key_Up);
        QCOMPARE(form.Edit1->text(), QStringLiteral("AT\\xff"));
        form.Button4->click();
        QCOMPARE(window.pty.read(5), QByteArray("AT\xff\r\n"));
    }

    // A reply's line is stamped with when its first byte came and how long after the send
    // before it; each event has its own, and a line the user typed into the log between them
    // has none.
    void eachReplyIsStampedWithItsTimeAndWait()
    {
        OpenWindow window(m_traffic);
        window.form.Memo1->setTimesShown(true);
        const Wall::time_point before = Wall::now();
        window.send(QStringLiteral("ab"));
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        QVERIFY(window.reply("ok", 1));
        QTest::keyClick(window.form.Memo1, Qt::Key_Return);
        QTest::keyClicks(window.form.Memo1, QStringLiteral("note"));
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        QVERIFY(window.reply("OK", 3));
        const Wall::time_point after = Wall::now();

        const auto first = toolkit::Memo::stampOf(window.line(0));
        const auto second = toolkit::Memo::stampOf(window.line(2));
        QVERIFY(first && second);
        QCOMPARE(window.form.Memo1->toPlainText(),
                 QStringLiteral("Receive>>>ok\nnote\nReceive>>>OK"));
        QVERIFY(!toolkit::Memo::stampOf(window.line(1)));
        QVERIFY(first->at >= before && first->at < second->at && second->at <= after);
        QVERIFY(first->wait && second->wait);
        QVERIFY(*first->wait >= std::chrono::milliseconds(40));
        QVERIFY(*second->wait >= *first->wait + std::chrono::milliseconds(40));
    }

    // After two sends, a reply's wait runs from the latest of them to the reply's first byte,
    // as the control told of both.
    void aRepliesWaitRunsFromTheLatestSend()
    {
        OpenWindow window(m_traffic);
        window.form.Memo1->setTimesShown(true);
        std::vector<std::chrono::steady_clock::time_point> sends;
        std::optional<std::chrono::steady_clock::time_point> firstByte;
        QObject told;
        connect(&m_traffic, &serial::Traffic::sent, &told,
                [&](const QByteArray &, serial::TrafficTime at) { sends.push_back(at.steady); });
        connect(&m_traffic, &serial::Traffic::taken, &told,
                [&](const QByteArray &, const QString &, serial::TrafficTime at) {
                    firstByte = at.steady;
                });
        window.send(QStringLiteral("ab"));
        window.send(QStringLiteral("cd"));
        QVERIFY(window.reply("ok", 1));

        QCOMPARE(sends.size(), size_t(2));
        QVERIFY(firstByte);
        const auto stamp = toolkit::Memo::stampOf(window.line(0));
        QVERIFY(stamp && stamp->wait);
        QCOMPARE(stamp->wait->count(), (*firstByte - sends[1]).count());
    }

    // In hex, each event's line holds exactly the bytes it read, whatever they are; a
    // character cut across two events goes whole to the second. With times shown, the lines
    // in hex keep theirs.
    void hexShowsTheBytesEachEventRead_data()
    {
        QTest::addColumn<bool>("timesShown");
        QTest::newRow("without times") << false;
        QTest::newRow("with times") << true;
    }
    void hexShowsTheBytesEachEventRead()
    {
        QFETCH(bool, timesShown);
        OpenWindow window(m_traffic);
        window.form.Memo1->setTimesShown(timesShown);
        window.shown.setHexShown(true);
        window.send(QStringLiteral("ab")); // receive events from two bytes on
        QVERIFY(window.reply(QByteArray("A\0\xff\r\n", 5), 1));
        QVERIFY(window.reply("x\xe4", 2));
        QVERIFY(window.reply("\xb8\xad", 3));
        window.shown.setHexShown(false);
        QVERIFY(window.reply("\r\n", 4));
        QCOMPARE(window.form.Memo1->toPlainText(),
                 QStringLiteral("Receive>>>41 00 FF 0D 0A\nReceive>>>78\nReceive>>>E4 B8 AD\n"
                                "Receive>>>\n"));
        for (int number = 0; number < 4; ++number) {
            const auto stamp = toolkit::Memo::stampOf(window.line(number));
            QCOMPARE(bool(stamp), timesShown);
            QVERIFY(!stamp || stamp->wait);
        }
        QVERIFY(!toolkit::Memo::stampOf(window.line(4))); // the CR LF's empty line
    }

    // Twenty characters that fill the block whole come back as they were sent.
    void aFullBlockComesBackWhole()
    {
        OpenWindow window(m_traffic);
        QVERIFY(window.pty.isValid());
        QVERIFY(window.form.Comm1->PortOpen());
        TForm1 &form = window.form;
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
