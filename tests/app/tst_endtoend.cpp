// SPDX-License-Identifier: GPL-3.0-or-later
#include "PtyPair.h"
#include "Typing.h"
#include "Unit1_1.h"
#include "Waiting.h"
#include "serial/control/Registration.h"
#include "toolkit/Application.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSerialPort>
#include <QTest>
#include <QTextBlock>

#include <termios.h>

namespace {

// Ideographic space that begins the texts the second status panel is expected to show; an ordinary
// space in its place would not compare equal.
const QString leadIn = QStringLiteral("\u3000");

struct Report {
    QString caption;
    QString text;
};

QString lastLine(const QPlainTextEdit *memo)
{
    // A text document keeps at least one block, so an empty log gives an empty string here.
    return memo->document()->lastBlock().text();
}

// The log's text without its markers and line breaks: what the lines brought in.
QString loggedText(const QPlainTextEdit *memo)
{
    // toPlainText() returns a copy, so stripping it leaves the window's log as it was. A log of
    // "Receive>>>ab" and "Receive>>>c" gives "abc".
    return memo->toPlainText().remove(QStringLiteral("Receive>>>")).remove(u'\n');
}

} // namespace

// The window with the real serial control, on a pseudo-terminal mapped as COM2; the test is
// the far end of the line.
class TestEndToEnd : public QObject {
    Q_OBJECT

private:
    // Filled by the reporter installed in initTestCase() and emptied by init(), so its size counts
    // the reports of the current test or data row.
    QList<Report> m_reports;

private slots:
    void initTestCase()
    {
        // Has to come before the first TForm1 is made: building the window fails while the
        // control's class is not registered.
        serial::registerCommControl();
        // Recording a report keeps click() from being held up by a modal error box that nobody
        // would dismiss.
        toolkit::Application::setErrorReporter([this](const QString &caption, const QString &text) {
            m_reports.append({caption, text});
        });
    }

    // Qt Test calls this before each test function and again before each row of a data-driven one.
    void init() { m_reports.clear(); }

    void openSetsTheLineAndCloseReleasesIt()
    {
        // Declared before the form and so destroyed after it: the pseudo-terminal is still there
        // when the form goes.
        PtyPair line;
        QVERIFY(line.isValid());
        TForm1 form;
        form.Button1->click();
        QCOMPARE(m_reports.size(), 0);
        QCOMPARE(form.StatusBar1->panelText(0), QStringLiteral("  COM2:open  "));
        QVERIFY(form.Comm1->PortOpen());

        const termios settings = line.slaveTermios();
        QCOMPARE(::cfgetispeed(&settings), speed_t(B9600));
        QCOMPARE(::cfgetospeed(&settings), speed_t(B9600));
        // CSIZE masks a field of several bits, so the masked value is compared whole with CS8. The
        // next check wants no parity and one stop bit.
        QCOMPARE(settings.c_cflag & CSIZE, tcflag_t(CS8));
        QCOMPARE(settings.c_cflag & (PARENB | CSTOPB), tcflag_t(0));
        // Any of these modes would spoil a binary line: ICANON holds input back until a line end,
        // ECHO returns received bytes to the sender, and ISIG turns some control characters into
        // signals. OPOST, checked next, allows output bytes to be rewritten, such as LF into CR
        // LF.
        QCOMPARE(settings.c_lflag & (ICANON | ECHO | ISIG), tcflag_t(0));
        QCOMPARE(settings.c_oflag & OPOST, tcflag_t(0));

        form.Button2->click();
        QCOMPARE(form.StatusBar1->panelText(0), QStringLiteral("  COM2:close  "));
        QVERIFY(!form.Comm1->PortOpen());
        // QSerialPort opens a device for exclusive use, so this succeeds only if the control has
        // let go. The form is still alive, so it is the click that released the port.
        QSerialPort other(line.slavePath());
        QVERIFY2(other.open(QIODevice::ReadWrite), qPrintable(other.errorString()));
    }

    void textSendAndReply()
    {
        PtyPair line;
        TForm1 form;
        form.show();
        form.Button1->click();
        typeMessage(form, QStringLiteral("  hello  "));
        form.Button4->click();
        QCOMPARE(line.read(5), QByteArray("hello"));
        QTRY_COMPARE(form.StatusBar1->panelText(1), leadIn + "send data...");
        // The exact read above would not notice surplus bytes, such as the typed spaces or a line
        // end; they would turn up here.
        QCOMPARE(line.readAvailable(), QByteArray());

        // The reply is as long as the five bytes sent, which is the receive threshold the text
        // send set, so it is logged at once.
        line.write("world");
        QTRY_COMPARE(lastLine(form.Memo1), QStringLiteral("Receive>>>world"));
        QCOMPARE(form.StatusBar1->panelText(1), leadIn + "Receive data...");
        // An empty document already has one block, so a count of one means the first entry was put
        // there with no blank line before or after it.
        QCOMPARE(form.Memo1->document()->blockCount(), 1);
        QVERIFY(m_reports.isEmpty());
    }

    void blockSendIsTwentyBytes()
    {
        PtyPair line;
        TForm1 form;
        form.Button1->click();
        typeMessage(form, QStringLiteral(" a b "));
        form.Button3->click();
        // The outer spaces are trimmed and the inner one stays: three bytes of message and 17 of
        // padding make 20.
        QCOMPARE(line.read(20), QByteArray("a b") + QByteArray(17, ' '));
        QTRY_COMPARE(form.StatusBar1->panelText(1), leadIn + "send data...");
        QCOMPARE(line.readAvailable(), QByteArray());

        // The threshold is 20 now: a shorter reply waits, the rest completes one line.
        line.write("0123456789");
        QTRY_COMPARE(form.Comm1->InBufferCount(), short(10));
        // Gives a receive event that might already be queued its chance to run; otherwise the log
        // could be empty merely because nothing had been handled yet.
        deliverQueued();
        QCOMPARE(form.Memo1->toPlainText(), QString());
        line.write("abcdefghij");
        QTRY_COMPARE(lastLine(form.Memo1), QStringLiteral("Receive>>>0123456789abcdefghij"));
    }

    // What the line carries for each line end and escape, typed key by key into the box: the
    // text send, then the block send of the same message.
    void bytesOnTheLineForEachLineEndAndEscape_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<exchange::LineEnd>("lineEnd");
        QTest::addColumn<bool>("escapes");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("block");
        // leftJustified() pads but does not cut, so a head longer than 20 bytes would give a
        // longer block, which the size check in the test catches.
        const auto block = [](const QByteArray &head) { return head.leftJustified(20, ' '); };
        using exchange::LineEnd;
        // With escapes off the backslash and the r travel as two plain characters, and only the
        // outer spaces are dropped.
        QTest::newRow("nothing chosen")
            << " AT\\r " << LineEnd::None << false << QByteArray("AT\\r") << block("AT\\r");
        // The line end belongs to the text send alone; the block is padded with spaces and carries
        // none.
        QTest::newRow("CR") << " AT " << LineEnd::Cr << false << QByteArray("AT\r") << block("AT");
        QTest::newRow("LF") << "AT" << LineEnd::Lf << false << QByteArray("AT\n") << block("AT");
        QTest::newRow("CR LF") << "AT" << LineEnd::CrLf << false << QByteArray("AT\r\n")
                               << block("AT");
        QTest::newRow("\\r") << "a\\rb" << LineEnd::None << true << QByteArray("a\rb")
                             << block("a\rb");
        QTest::newRow("\\n") << "a\\nb" << LineEnd::None << true << QByteArray("a\nb")
                             << block("a\nb");
        QTest::newRow("\\t") << "a\\tb" << LineEnd::None << true << QByteArray("a\tb")
                             << block("a\tb");
        // The length is given because QByteArray would otherwise end the literal at its zero byte.
        QTest::newRow("\\0") << "a\\0b" << LineEnd::None << true << QByteArray("a\0b", 3)
                             << block(QByteArray("a\0b", 3));
        QTest::newRow("\\\\") << "a\\\\b" << LineEnd::None << true << QByteArray("a\\b")
                              << block("a\\b");
        // An escape stands for one raw byte: \xff goes out as the single byte 0xFF, not as the two
        // bytes UTF-8 would need for that character.
        QTest::newRow("\\xHH") << "\\x41\\xff" << LineEnd::None << true << QByteArray("A\xff")
                               << block("A\xff");
        // Trimming takes the typed spaces but not the control bytes the escapes make. The expected
        // literals are split after \x01 because the A that follows would otherwise be read as
        // another hex digit.
        QTest::newRow("escaped controls at both ends, then CR LF")
            << " \\x01AT\\x1b " << LineEnd::CrLf << true
            << QByteArray("\x01"
                          "AT\x1b\r\n")
            << block("\x01"
                     "AT\x1b");
        // Padding counts the decoded bytes, not the typed characters: 20 characters become five
        // bytes, which 15 spaces fill up to 20.
        QTest::newRow("20 typed characters")
            << "\\x00\\x01\\x02\\x03\\x04" << LineEnd::None << true
            << QByteArray("\0\x01\x02\x03\x04", 5) << block(QByteArray("\0\x01\x02\x03\x04", 5));
    }
    void bytesOnTheLineForEachLineEndAndEscape()
    {
        QFETCH(QString, typed);
        QFETCH(exchange::LineEnd, lineEnd);
        QFETCH(bool, escapes);
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, block);
        QCOMPARE(block.size(), 20);
        PtyPair line;
        TForm1 form;
        form.setMessageRules({lineEnd, escapes});
        form.Button1->click();
        typeMessage(form, typed);
        form.Button4->click();
        QCOMPARE(line.read(text.size()), text);
        // Sent only after the text has been read in full, so a surplus byte from the text send
        // would shift the block and fail its comparison.
        form.Button3->click();
        QCOMPARE(line.read(20), block);
        QTRY_COMPARE(form.StatusBar1->panelText(1), leadIn + "send data...");
        QCOMPARE(line.readAvailable(), QByteArray());
        QVERIFY(m_reports.isEmpty());
    }

    // A bad escape is reported and puts nothing on the line: the next good send is the first
    // thing the far end reads.
    void badEscapePutsNothingOnTheLine()
    {
        PtyPair line;
        TForm1 form;
        form.setMessageRules({exchange::LineEnd::CrLf, true});
        form.Button1->click();
        typeMessage(form, QStringLiteral("AT\\k"));
        form.Button4->click();
        form.Button3->click();
        // One report for each of the two sends. Positions count from 1: A is 1, T is 2 and the
        // backslash is 3.
        QCOMPARE(m_reports.size(), 2);
        for (const Report &report : m_reports)
            QVERIFY2(report.text.startsWith(QStringLiteral("\"\\k\" at character 3 of the "
                                                           "message is not an escape")),
                     qPrintable(report.text));
        typeMessage(form, QStringLiteral("AT"));
        form.Button4->click();
        QCOMPARE(line.read(4), QByteArray("AT\r\n"));
    }

    void replyCutInsideCharactersIsLoggedIntact()
    {
        PtyPair line;
        TForm1 form;
        form.Button1->click();
        // Three bytes sent set the threshold of three that the pieces below are measured against.
        typeMessage(form, QStringLiteral("abc"));
        form.Button4->click();
        QCOMPARE(line.read(3), QByteArray("abc"));

        // Two bytes at a time, against a threshold of three: each piece is written once the
        // one before has been taken in and, where it completed the threshold, logged. The
        // state awaited (bytes in the log, bytes still in the control's buffer) is the one
        // the piece leaves for good, and no earlier one looks like it.
        const QByteArray reply = QStringLiteral("a\u00e9\u20ac\U0001F600").toUtf8();
        // The characters take 1, 2, 3 and 4 bytes. The second piece brings the buffer to four
        // bytes: three are logged and the first byte of the euro sign stays, giving {3, 1}. The
        // third piece completes that sign, giving {6, 0}. Each pair adds up to the bytes written
        // so far: 2, 4, 6, 8, 10.
        const QList<QPair<qsizetype, int>> after = {{0, 2}, {3, 1}, {6, 0}, {6, 2}, {10, 0}};
        // The log is turned back into UTF-8 so that both halves of the pair count bytes.
        const auto state = [&form] {
            return qMakePair(loggedText(form.Memo1).toUtf8().size(),
                             int(form.Comm1->InBufferCount()));
        };
        for (qsizetype piece = 0; piece < after.size(); ++piece) {
            line.write(reply.mid(2 * piece, 2));
            QTRY_COMPARE(state(), after[piece]);
        }
        // A line for each receive event, none of them cut inside a character.
        QCOMPARE(form.Memo1->toPlainText(), QStringLiteral("Receive>>>a\u00e9\n"
                                                           "Receive>>>\u20ac\n"
                                                           "Receive>>>\U0001F600"));
    }

    void secondWindowCannotTakeThePort()
    {
        PtyPair line;
        TForm1 first;
        first.Button1->click();
        QVERIFY(first.Comm1->PortOpen());

        TForm1 second;
        second.Button1->click();
        // The refused open makes exactly one report, and the second window's panel stays empty,
        // since its port never opened.
        QCOMPARE(m_reports.size(), 1);
        QVERIFY2(m_reports[0].text.contains(line.slavePath()), qPrintable(m_reports[0].text));
        QVERIFY(!second.Comm1->PortOpen());
        QCOMPARE(second.StatusBar1->panelText(0), QString());
    }

    void closingTheWindowReleasesTheOpenPort()
    {
        PtyPair line;
        {
            // The inner scope destroys the form without a click on close, while the
            // pseudo-terminal lives on to be opened again.
            TForm1 form;
            form.Button1->click();
            QVERIFY(form.Comm1->PortOpen());
        }
        QSerialPort other(line.slavePath());
        QVERIFY2(other.open(QIODevice::ReadWrite), qPrintable(other.errorString()));
    }

    void disconnectedLineIsReportedOnSend()
    {
        // Held by pointer so that the far end can be destroyed while the form still has the port
        // open; the device path is copied first because the error text is checked against it
        // afterwards.
        auto line = std::make_unique<PtyPair>();
        const QString device = line->slavePath();
        TForm1 form;
        form.Button1->click();
        line.reset();
        QTRY_COMPARE(form.Comm1->CommEvent(), serial::event::DeviceDisconnected);
        // Losing the device does not close the port: PortOpen() stays true until the close button
        // is clicked.
        QVERIFY(form.Comm1->PortOpen());
        typeMessage(form, QStringLiteral("ping"));
        form.Button4->click();
        // The single report comes from the send; the loss itself made none.
        QCOMPARE(m_reports.size(), 1);
        QVERIFY2(m_reports[0].text.contains(device), qPrintable(m_reports[0].text));
        QVERIFY2(m_reports[0].text.contains(QStringLiteral("disconnected")),
                 qPrintable(m_reports[0].text));
        form.Button2->click();
        QCOMPARE(form.StatusBar1->panelText(0), QStringLiteral("  COM2:close  "));
    }
};

// Supplies a main() with the application object that widgets need. The moc output is included
// below because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
