// SPDX-License-Identifier: GPL-3.0-or-later
#include "FormFixture.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using automation::SafeArray;
using automation::Variant;

namespace {

// The ideographic space (U+3000) that the tests expect in front of the text in panel 1. The data
// rows hold only the words, so each comparison puts this in front.
const QString leadIn = QStringLiteral("\u3000");

// Writes bytes the way the recorded log shows a byte array: lower-case hex pairs with a blank
// between them, in square brackets. The bytes 00 ff 41 become "[00 ff 41]".
QString hexBlock(const QByteArray &bytes)
{
    return QStringLiteral("[%1]").arg(QString::fromLatin1(bytes.toHex(' ')));
}

// The 20-byte block the array send puts on the line for these leading bytes.
QByteArray block(const QByteArray &head)
{
    // The size is counted in bytes, so six three-byte characters take 18 and get two blanks. The
    // head must not be longer than 20 bytes, or there is nothing left to fill.
    return head + QByteArray(20 - head.size(), ' ');
}

} // namespace

// Drives a whole form through its buttons and its serial control's OnComm event. Each test builds
// its own FormFixture, so no log, panel text or preset carries over from one data row to the next.
// Presets stand for the device's state, and the log of gets and puts is compared as a complete
// list, so an extra, missing or reordered call fails the test.
class TestExchange : public QObject {
    Q_OBJECT

private slots:
    void nothingIsSentWhilePortClosed_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("send msg") << "Button4";
        QTest::newRow("send msg with array") << "Button3";
    }
    // The fixture has already preset PortOpen to false. A log with that one read shows that
    // neither RThreshold nor OutData was written, and the empty reports show that a closed port is
    // passed over without a message.
    void nothingIsSentWhilePortClosed()
    {
        QFETCH(QString, button);
        FormFixture f;
        f.form->Edit1->setText(QStringLiteral("hello"));
        // The button is found by its object name, so the strings in the data rows must match the
        // names in the form.
        f.form->findChild<QPushButton *>(button)->click();
        QCOMPARE(f.comm->log(), QStringList{"get PortOpen"});
        QVERIFY(f.reports.isEmpty());
    }

    void sends_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("text");     // what the text send hands over
        // Counted in UTF-8 bytes, not characters: this is the value the text send writes to
        // RThreshold.
        QTest::addColumn<int>("threshold");    // its byte length
        QTest::addColumn<QByteArray>("array"); // what the block send hands over
        QTest::newRow("blanks around") << "  AB  "
                                       << "AB" << 2 << block("AB");
        QTest::newRow("inner blanks and tabs") << " \tA B\tC \t"
                                               << "A B\tC" << 5 << block("A B\tC");
        // An empty message is still sent: the threshold is 0 and the text is empty, while the
        // block send hands over 20 blanks.
        QTest::newRow("empty") << ""
                               << "" << 0 << block("");
        QTest::newRow("all blanks") << "  \t  "
                                    << "" << 0 << block("");
        // Trimming takes control characters from the ends as well as blanks, here 0x01 and 0x1f.
        QTest::newRow("control bytes at the ends") << "\x01hi\x1f"
                                                   << "hi" << 2 << block("hi");
        QTest::newRow("exactly 20")
            << "ABCDEFGHIJKLMNOPQRST"
            << "ABCDEFGHIJKLMNOPQRST" << 20 << QByteArray("ABCDEFGHIJKLMNOPQRST");
        // Eleven two-byte characters make 22 bytes. Ten of them fill the block to exactly 20, so
        // this row needs no blanks.
        QTest::newRow("multibyte, over 20 bytes")
            << QStringLiteral(
                   " \u00e4\u00f6\u00fc\u00e4\u00f6\u00fc\u00e4\u00f6\u00fc\u00e4\u00f6 ")
            << QStringLiteral("\u00e4\u00f6\u00fc\u00e4\u00f6\u00fc\u00e4\u00f6\u00fc\u00e4\u00f6")
            << 22
            << QStringLiteral("\u00e4\u00f6\u00fc\u00e4\u00f6\u00fc\u00e4\u00f6\u00fc\u00e4")
                   .toUtf8();
        // U+3000 takes three bytes in UTF-8 and the letter one, which gives the threshold of 4.
        QTest::newRow("ideographic space is not trimmed")
            << QStringLiteral("\u3000x") << QStringLiteral("\u3000x") << 4
            << block(QStringLiteral("\u3000x").toUtf8());
        // The block takes whole characters only: one that does not fit stays out, and blanks
        // fill its place.
        QTest::newRow("three-byte characters over 20 bytes")
            << QStringLiteral("\u4e2d").repeated(20) << QStringLiteral("\u4e2d").repeated(20) << 60
            << block(QStringLiteral("\u4e2d").repeated(6).toUtf8());
        // The last character would take bytes 20 and 21. It stays out whole, which leaves 19
        // letters and one blank.
        QTest::newRow("a two-byte character across byte 20")
            << QStringLiteral("%1\u00e9").arg(QString(19, u'x'))
            << QStringLiteral("%1\u00e9").arg(QString(19, u'x')) << 21
            << block(QByteArray(19, 'x'));
        // 17 letters and one four-byte character make 21 bytes. Three bytes are left after the
        // letters, one too few, so three blanks go there.
        QTest::newRow("a four-byte character across byte 20")
            << QStringLiteral("abcdefghijklmnopq\U0001F600")
            << QStringLiteral("abcdefghijklmnopq\U0001F600") << 21 << block("abcdefghijklmnopq");
        // Six three-byte characters and two letters are 18 + 2 = 20 bytes, so nothing is cut and
        // nothing is filled.
        QTest::newRow("multibyte, exactly 20 bytes")
            << QStringLiteral("\u4e2d").repeated(6) + "ab"
            << QStringLiteral("\u4e2d").repeated(6) + "ab" << 20
            << (QStringLiteral("\u4e2d").repeated(6) + "ab").toUtf8();
    }
    void sends()
    {
        QFETCH(QString, typed);
        QFETCH(QString, text);
        QFETCH(int, threshold);
        QFETCH(QByteArray, array);
        // Checks the row itself: an expected block of another length would be a mistake in the
        // table.
        QCOMPARE(array.size(), 20);
        FormFixture f;
        f.comm->preset(serial::dispid::PortOpen, Variant::fromBool(true));
        f.form->Edit1->setText(typed);
        // The edit gives back the text just as it was typed, blanks and control characters
        // included, so the trimming seen below is done by the send and not by the widget.
        QCOMPARE(f.form->Edit1->text(), typed);

        f.form->Button4->click();
        // The threshold is written before OutData, and the port is asked first. Comparing the
        // whole list pins that order.
        QCOMPARE(f.comm->log(),
                 QStringList({"get PortOpen", QStringLiteral("put RThreshold=%1").arg(threshold),
                              QStringLiteral("put OutData=\"%1\"").arg(text)}));
        // Without this the second comparison would also see the calls of the text send.
        f.comm->clearLog();

        f.form->Button3->click();
        // The block send writes a threshold of 20 whatever was typed, since its length does not
        // depend on the message.
        QCOMPARE(f.comm->log(), QStringList({"get PortOpen", "put RThreshold=20",
                                             "put OutData=" + hexBlock(array)}));
        QVERIFY(f.reports.isEmpty());
    }

    // A line end or escapes chosen change only what goes to OutData; the calls and their order
    // stay. Bytes that are not UTF-8 text go as a byte array of their length.
    void sendsWithRulesChosen_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<exchange::LineEnd>("lineEnd");
        QTest::addColumn<bool>("escapes");
        QTest::addColumn<int>("threshold");    // of the text send
        // Text stands in quotes and a byte array in brackets, so this column also tells which of
        // the two kinds was handed over.
        QTest::addColumn<QString>("outData");  // the text send's OutData, as the log writes it
        QTest::addColumn<QByteArray>("array"); // what the block send hands over
        // "AT" with CR and LF is 4 bytes, the threshold. The block holds "AT" and 18 blanks,
        // without the line end.
        QTest::newRow("cr lf") << " AT " << exchange::LineEnd::CrLf << false << 4 << "\"AT\r\n\""
                               << block("AT");
        QTest::newRow("escapes read")
            << "AT\\r" << exchange::LineEnd::None << true << 3 << "\"AT\r\"" << block("AT\r");
        // Two escaped bytes and the LF make 3. The byte 0xff never occurs in UTF-8, so the text
        // send hands over a byte array. The expected block names its length of 2 because the
        // second byte is zero and would otherwise end the literal.
        QTest::newRow("not UTF-8") << "\\xff\\x00" << exchange::LineEnd::Lf << true << 3
                                   << "[ff 00 0a]" << block(QByteArray("\xff\0", 2));
    }
    void sendsWithRulesChosen()
    {
        QFETCH(QString, typed);
        QFETCH(exchange::LineEnd, lineEnd);
        QFETCH(bool, escapes);
        QFETCH(int, threshold);
        QFETCH(QString, outData);
        QFETCH(QByteArray, array);
        FormFixture f;
        f.form->setMessageRules({lineEnd, escapes});
        f.comm->preset(serial::dispid::PortOpen, Variant::fromBool(true));
        f.form->Edit1->setText(typed);

        f.form->Button4->click();
        QCOMPARE(f.comm->log(),
                 QStringList({"get PortOpen", QStringLiteral("put RThreshold=%1").arg(threshold),
                              "put OutData=" + outData}));
        f.comm->clearLog();

        f.form->Button3->click();
        QCOMPARE(f.comm->log(), QStringList({"get PortOpen", "put RThreshold=20",
                                             "put OutData=" + hexBlock(array)}));
        QVERIFY(f.reports.isEmpty());
    }

    // A backslash that begins no escape is reported as every error is, after the port test
    // and before anything else: the threshold is not touched and nothing is sent.
    void badEscapeSendsNothing_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("send msg") << "Button4";
        QTest::newRow("send msg with array") << "Button3";
    }
    void badEscapeSendsNothing()
    {
        QFETCH(QString, button);
        FormFixture f;
        f.form->setMessageRules({exchange::LineEnd::Cr, true});
        f.comm->preset(serial::dispid::PortOpen, Variant::fromBool(true));
        // The backslash is the third character, counted from 1, which is the position the report
        // has to name.
        f.form->Edit1->setText(QStringLiteral("AT\\z"));
        f.form->findChild<QPushButton *>(button)->click();
        QCOMPARE(f.comm->log(), QStringList{"get PortOpen"});
        QCOMPARE(f.reports.size(), 1);
        // The caption is worked out from the path of the running program, so the test holds under
        // whatever name it is built.
        QCOMPARE(f.reports[0].caption, toolkit::Application::titleFromProgramPath(
                                           QCoreApplication::applicationFilePath()));
        QVERIFY2(f.reports[0].text.startsWith(QStringLiteral("\"\\z\" at character 3")),
                 qPrintable(f.reports[0].text));
        QVERIFY2(f.reports[0].text.contains(QStringLiteral("nothing was sent")),
                 qPrintable(f.reports[0].text));
    }

    void sendByteArrayWritesBoundsZeroToLast()
    {
        FormFixture f;
        const uchar bytes[] = {0x00, 0xff, 0x41};
        // The last argument is the index of the last byte, not a count: 2 sends three bytes, and 0
        // below still sends one.
        SendByteArray(f.form->Comm1, bytes, 2);
        QCOMPARE(f.comm->log(), QStringList{"put OutData=[00 ff 41]"});
        SendByteArray(f.form->Comm1, bytes, 0);
        QCOMPARE(f.comm->log().last(), QStringLiteral("put OutData=[00]"));
    }

    // The threshold goes out before the data, so when the write of OutData is refused the new
    // value is already in the control. It stays at 3, the length of "abc", and is not put back.
    void refusedWriteKeepsTheThreshold()
    {
        FormFixture f;
        f.comm->preset(serial::dispid::PortOpen, Variant::fromBool(true));
        f.form->Edit1->setText(QStringLiteral("abc"));
        f.comm->refuse(QStringLiteral("put OutData"), QStringLiteral("Port is not open"));
        f.form->Button4->click();
        QCOMPARE(f.reports.size(), 1);
        // The refusal was given without a full stop; the report ends with one.
        QCOMPARE(f.reports[0].text, QStringLiteral("Port is not open."));
        QCOMPARE(f.comm->get(serial::dispid::RThreshold).toInt16(), qint16(3));
    }

    void eventPanelNamesEachEvent_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("panel");
        QTest::newRow("1") << 1 << "send data...";
        QTest::newRow("2") << 2 << "Receive data...";
        QTest::newRow("3") << 3 << "Clear-To-Send...";
        QTest::newRow("4") << 4 << "Data-Set Ready...";
        QTest::newRow("5") << 5 << "Carrier Detect...";
        QTest::newRow("6") << 6 << "Ring...";
        QTest::newRow("7") << 7 << "EOF...";
    }
    // Event 2 is the only one that reads data. InData is preset for all the codes, so an empty log
    // for the others shows that the handler did not ask for it.
    void eventPanelNamesEachEvent()
    {
        QFETCH(int, code);
        QFETCH(QString, panel);
        FormFixture f;
        f.comm->preset(serial::dispid::CommEvent, Variant::fromInt16(code));
        f.comm->preset(serial::dispid::InData, Variant(QStringLiteral("x")));
        f.comm->raise(serial::dispid::OnComm);
        QCOMPARE(f.panel(1), leadIn + panel);
        QCOMPARE(f.panel(0), QString());
        QCOMPARE(f.panel(2), QString());
        QCOMPARE(f.form->Memo1->toPlainText(),
                 code == 2 ? QStringLiteral("Receive>>>x") : QString());
        // The handler asks for the event code first. Only for code 2 does it then write InputLen
        // and read InData, in that order.
        QStringList calls{"get CommEvent"};
        if (code == 2)
            calls << "put InputLen=0"
                  << "get InData";
        QCOMPARE(f.comm->log(), calls);
    }

    void otherCodesChangeNothing_data()
    {
        QTest::addColumn<int>("code");
        // The values just outside 1 to 7, negative ones, and both ends of the 16-bit range in
        // which the code is handed over.
        for (int code : {0, -1, -32768, 8, 9, 1000, 32767})
            QTest::addRow("%d", code) << code;
    }
    void otherCodesChangeNothing()
    {
        QFETCH(int, code);
        FormFixture f;
        // A known event comes first so that the panel holds some text. An unknown code must leave
        // that text standing, which an empty panel could not show.
        f.comm->preset(serial::dispid::CommEvent, Variant::fromInt16(1));
        f.comm->raise(serial::dispid::OnComm);
        f.comm->clearLog();
        f.comm->preset(serial::dispid::CommEvent, Variant::fromInt16(static_cast<qint16>(code)));
        f.comm->raise(serial::dispid::OnComm);
        QCOMPARE(f.comm->log(), QStringList{"get CommEvent"});
        QCOMPARE(f.panel(1), leadIn + "send data...");
        QCOMPARE(f.form->Memo1->toPlainText(), QString());
    }

    // An empty reply still gets its own "Receive>>>" line, and text that looks like HTML is shown
    // character for character instead of being rendered.
    void receiveAppendsOneLinePerEventInOrder()
    {
        FormFixture f;
        f.comm->preset(serial::dispid::CommEvent, Variant::fromInt16(2));
        for (const QString &reply :
             {QStringLiteral("world"), QString(), QStringLiteral("\u00e9\U0001F600"),
              QStringLiteral("a <b>b</b> &amp;")}) {
            f.comm->preset(serial::dispid::InData, Variant(reply));
            f.comm->raise(serial::dispid::OnComm);
        }
        QCOMPARE(f.form->Memo1->toPlainText(),
                 QStringLiteral("Receive>>>world\nReceive>>>\nReceive>>>\u00e9\U0001F600\n"
                                "Receive>>>a <b>b</b> &amp;"));
    }

    void controlCharactersStayInTheirEntry()
    {
        // NUL, escape and bell arrive as they were sent, and a line break inside a reply
        // (CR, LF or CR LF) shows as a break within that reply's entry; the next reply still
        // starts a line of its own.
        FormFixture f;
        f.comm->preset(serial::dispid::CommEvent, Variant::fromInt16(2));
        // The length is given because the zero byte would otherwise end the string after "a". CR
        // LF counts as two of the 15 characters here but becomes a single break in the log.
        f.comm->preset(serial::dispid::InData,
                       Variant(QString::fromUtf8("a\0b\r\nc\x1b[0m\x07\rd\ne", 15)));
        f.comm->raise(serial::dispid::OnComm);
        f.comm->preset(serial::dispid::InData, Variant(QStringLiteral("next")));
        f.comm->raise(serial::dispid::OnComm);
        QCOMPARE(f.form->Memo1->toPlainText(),
                 QString::fromUtf8("Receive>>>a\0b\nc\x1b[0m\x07\nd\ne\nReceive>>>next", 39));
        // Four lines from the first reply, as its three breaks divide it, and one for "next".
        QCOMPARE(f.form->Memo1->document()->blockCount(), 5);
    }

    void receiveOrder()
    {
        // InputLen is written before the read, and the line is handed to the log before the
        // panel changes. On the shown window a line after a quiet spell goes in at once.
        FormFixture f;
        f.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.form.get()));
        QPlainTextEdit *memo = f.form->Memo1;
        // Gives the panel an earlier text, so that the order of the log line and the panel change
        // can be told apart.
        f.comm->preset(serial::dispid::CommEvent, Variant::fromInt16(1));
        f.comm->raise(serial::dispid::OnComm);
        QStringList panelWhenLogged;
        // Notes what the panel says at the moment the log's text changes. The old text here means
        // that the line went in before the panel was set.
        connect(memo, &QPlainTextEdit::textChanged, this,
                [&] { panelWhenLogged.append(f.panel(1)); });
        f.comm->preset(serial::dispid::CommEvent, Variant::fromInt16(2));
        f.comm->preset(serial::dispid::InData, Variant(QStringLiteral("reply")));
        f.comm->clearLog();
        f.comm->raise(serial::dispid::OnComm);
        QCOMPARE(f.comm->log(), QStringList({"get CommEvent", "put InputLen=0", "get InData"}));
        QCOMPARE(panelWhenLogged, QStringList{leadIn + "send data..."});
        QCOMPARE(f.panel(1), leadIn + "Receive data...");

        // A line right behind it is drawn with the next frame: the handler has handed it to
        // the log when it sets the panel, and the log shows it once the frame is due. (A
        // stalled machine may let the frame pass first; then it goes in at once, as above.)
        panelWhenLogged.clear();
        // Puts the panel back to the text of event 1, so the second reply has a change to show
        // too.
        f.comm->preset(serial::dispid::CommEvent, Variant::fromInt16(1));
        f.comm->raise(serial::dispid::OnComm);
        f.comm->preset(serial::dispid::CommEvent, Variant::fromInt16(2));
        f.comm->preset(serial::dispid::InData, Variant(QStringLiteral("next")));
        f.comm->raise(serial::dispid::OnComm);
        QCOMPARE(f.panel(1), leadIn + "Receive data...");
        // Both timings are valid. If the line is still waiting, the log has not changed although
        // the panel has. If it went in at once, the change was seen with the old panel text, as
        // for the first reply.
        if (f.form->Memo1->hasWaitingLines()) {
            QCOMPARE(panelWhenLogged, QStringList());
            QCOMPARE(memo->toPlainText(), QStringLiteral("Receive>>>reply"));
            // Runs the event loop until the waiting line has been drawn; a plain check would not
            // let the frame come.
            QTRY_VERIFY(!f.form->Memo1->hasWaitingLines());
        } else {
            QCOMPARE(panelWhenLogged, QStringList{leadIn + "send data..."});
        }
        QCOMPARE(memo->toPlainText(), QStringLiteral("Receive>>>reply\nReceive>>>next"));
        QVERIFY(f.reports.isEmpty());
    }

    void failedReadLeavesLogAndPanel_data()
    {
        QTest::addColumn<bool>("refuseRead");
        QTest::newRow("read refused") << true;
        QTest::newRow("read gives bytes, not text") << false;
    }
    // The handler reads InData before it touches the log or the panel. A read that fails, or gives
    // a byte array where text is needed, therefore leaves both as event 1 left them, and one error
    // is reported.
    void failedReadLeavesLogAndPanel()
    {
        QFETCH(bool, refuseRead);
        FormFixture f;
        f.comm->preset(serial::dispid::CommEvent, Variant::fromInt16(1));
        f.comm->raise(serial::dispid::OnComm);
        f.comm->preset(serial::dispid::CommEvent, Variant::fromInt16(2));
        if (refuseRead)
            f.comm->refuse(QStringLiteral("get InData"), QStringLiteral("device disconnected"));
        else
            f.comm->preset(serial::dispid::InData, Variant(SafeArray::fromBytes("ab")));
        f.comm->raise(serial::dispid::OnComm);
        QCOMPARE(f.reports.size(), 1);
        // Only the refusal has a text set by this test; for the byte array it is enough that one
        // report was made.
        if (refuseRead)
            QCOMPARE(f.reports[0].text, QStringLiteral("device disconnected."));
        QCOMPARE(f.form->Memo1->toPlainText(), QString());
        QCOMPARE(f.panel(1), leadIn + "send data...");
    }

    void receiveAfterUserTyping()
    {
        // The user may type into the log; a reply still lands on a line of its own.
        FormFixture f;
        f.form->Memo1->setPlainText(QStringLiteral("note"));
        // setPlainText leaves the cursor at the start, so it is moved to where it would stand
        // after typing.
        f.form->Memo1->moveCursor(QTextCursor::End);
        f.comm->preset(serial::dispid::CommEvent, Variant::fromInt16(2));
        f.comm->preset(serial::dispid::InData, Variant(QStringLiteral("ok")));
        f.comm->raise(serial::dispid::OnComm);
        QCOMPARE(f.form->Memo1->toPlainText(), QStringLiteral("note\nReceive>>>ok"));
    }
};

// The form is made of widgets, which need a QApplication; this macro creates one before the tests
// run.
QTEST_MAIN(TestExchange)
#include "tst_exchange.moc"
