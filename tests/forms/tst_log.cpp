// SPDX-License-Identifier: GPL-3.0-or-later
// The receive log over a long run: bounded, newest lines kept, the follow-the-end rule intact.
#include "FormFixture.h"
#include "Waiting.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>

using automation::Variant;

namespace {

QStringList linesOf(const QPlainTextEdit *memo)
{
    QStringList all;
    for (QTextBlock b = memo->document()->begin(); b.isValid(); b = b.next())
        all.append(b.text());
    return all;
}

void receive(FormFixture &f, const QString &reply)
{
    f.comm->preset(serial::dispid::CommEvent, Variant::fromInt16(2));
    f.comm->preset(serial::dispid::InData, Variant(reply));
    f.comm->raise(serial::dispid::OnComm);
}

} // namespace

class TestLog : public QObject {
    Q_OBJECT

private slots:
    // The window's own limits, as a device meets them: the newest 100,000 lines, holding at
    // most 8,000,000 characters with their breaks. Each reply is many lines, all of one length
    // (the first with its marker), so that the log fills in fewer events.
    void theWindowKeepsItsNewestLinesWithinBothLimits_data()
    {
        QTest::addColumn<int>("replies");
        QTest::addColumn<int>("lines");  // in each reply
        QTest::addColumn<int>("length"); // of each line
        QTest::addColumn<int>("kept");
        QTest::newRow("short lines meet the line limit") << 1'001 << 100 << 20 << 100'000;
        // 39,801 lines of 200 characters and the 39,800 breaks between them make 8,000,000.
        QTest::newRow("long lines meet the character limit") << 40 << 1'000 << 200 << 39'801;
    }
    void theWindowKeepsItsNewestLinesWithinBothLimits()
    {
        QFETCH(int, replies);
        QFETCH(int, lines);
        QFETCH(int, length);
        QFETCH(int, kept);
        const QString marker = QStringLiteral("Receive>>>");
        // Line `line` of reply `reply` as the log shows it.
        const auto shown = [&](int reply, int line) {
            const QString head = line == 0 ? marker : QString();
            return head + QStringLiteral("%1.%2").arg(reply).arg(line).leftJustified(
                              length - head.size(), u'.');
        };
        FormFixture f;
        for (int reply = 0; reply < replies; ++reply) {
            QStringList text;
            for (int line = 0; line < lines; ++line)
                text << shown(reply, line).mid(line == 0 ? marker.size() : 0);
            receive(f, text.join(QLatin1String("\r\n")));
        }
        QTRY_VERIFY(!f.form->Memo1->hasWaitingLines());
        QCOMPARE(f.form->Memo1->blockCount(), kept);
        const int first = replies * lines - kept;
        QCOMPARE(f.form->Memo1->document()->firstBlock().text(),
                 shown(first / lines, first % lines));
        QCOMPARE(f.form->Memo1->document()->lastBlock().text(), shown(replies - 1, lines - 1));
        QVERIFY(f.reports.isEmpty());
    }

    void keepsTheNewestLinesWithinItsCharacters_data()
    {
        QTest::addColumn<QStringList>("replies");
        QTest::addColumn<QStringList>("kept");
        QTest::newRow("whole lines go") << QStringList{"abc", "defgh", "ij", "klmnopq"}
                                        << QStringList{"Receive>>>ij", "Receive>>>klmnopq"};
        QTest::newRow("a long reply stays alone")
            << QStringList{"a", "b", QString(60, QLatin1Char('x'))}
            << QStringList{"Receive>>>" + QString(60, QLatin1Char('x'))};
        QTest::newRow("a reply across the limit")
            << QStringList{"a", "b1b1b1b1b1b1b1b1\r\nb2", "c"} << QStringList{"b2", "Receive>>>c"};
    }
    void keepsTheNewestLinesWithinItsCharacters()
    {
        QFETCH(QStringList, replies);
        QFETCH(QStringList, kept);
        FormFixture f;
        f.form->Memo1->setMaximumCharacterCount(30);
        for (const QString &reply : std::as_const(replies))
            receive(f, reply);
        QCOMPARE(linesOf(f.form->Memo1), kept);
        QVERIFY(f.reports.isEmpty());
    }

    void keepsTheNewestLinesWithTheirMarkers_data()
    {
        QTest::addColumn<QStringList>("replies");
        QTest::addColumn<QStringList>("kept");
        QTest::newRow("one line each") << QStringList{"a", "b", "c", "d", "e", "f", "g"}
                                       << QStringList{"Receive>>>c", "Receive>>>d", "Receive>>>e",
                                                      "Receive>>>f", "Receive>>>g"};
        // An entry cut by the limit loses its oldest lines and nothing else.
        QTest::newRow("an entry across the limit")
            << QStringList{"a", "b1\r\nb2\r\nb3", "c", "d"}
            << QStringList{"b2", "b3", "Receive>>>c", "Receive>>>d"};
        QTest::newRow("entries ending in a line break")
            << QStringList{"1\r\n", "2\r\n", "3\r\n", "4\r\n"}
            << QStringList{"", "Receive>>>3", "", "Receive>>>4", ""};
    }
    void keepsTheNewestLinesWithTheirMarkers()
    {
        QFETCH(QStringList, replies);
        QFETCH(QStringList, kept);
        FormFixture f;
        f.form->Memo1->setMaximumBlockCount(int(kept.size()));
        for (const QString &reply : std::as_const(replies))
            receive(f, reply);
        QCOMPARE(linesOf(f.form->Memo1), kept);
        QVERIFY(f.reports.isEmpty());
    }

    void followsTheEndAndKeepsACaretElsewhereWhileDropping()
    {
        FormFixture f;
        f.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.form.get()));
        QPlainTextEdit *memo = f.form->Memo1;
        memo->setMaximumBlockCount(50);
        QScrollBar *bar = memo->verticalScrollBar();
        // Each line is followed into the view: checked once it is in the text, whether it went
        // in at once or with the frame's end.
        for (int i = 0; i < 120; ++i) {
            receive(f, QString::number(i));
            QVERIFY(spinUntil([&f] { return !f.form->Memo1->hasWaitingLines(); }));
            QCOMPARE(memo->document()->lastBlock().text(), QStringLiteral("Receive>>>%1").arg(i));
            QCOMPARE(bar->value(), bar->maximum());
            QVERIFY(memo->textCursor().atEnd());
        }
        QCOMPARE(bar->value(), bar->maximum());
        QCOMPARE(memo->blockCount(), 50);
        QCOMPARE(memo->document()->lastBlock().text(), QStringLiteral("Receive>>>119"));

        // The user puts the caret on a line; new lines push out older ones but not that one.
        QTextCursor caret(memo->document()->findBlockByNumber(20)); // "Receive>>>90"
        memo->setTextCursor(caret);
        memo->ensureCursorVisible();
        const int value = bar->value();
        QVERIFY(value < bar->maximum());
        for (int i = 120; i < 130; ++i)
            receive(f, QString::number(i));
        QTRY_VERIFY(!f.form->Memo1->hasWaitingLines());
        QCOMPARE(memo->textCursor().block().text(), QStringLiteral("Receive>>>90"));
        QCOMPARE(memo->document()->firstBlock().text(), QStringLiteral("Receive>>>80"));
        // The view stays on the same lines, which now sit ten lines higher in the log.
        QCOMPARE(bar->value(), value - 10);
    }
};

QTEST_MAIN(TestLog)
#include "tst_log.moc"
