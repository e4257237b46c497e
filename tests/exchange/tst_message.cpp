// SPDX-License-Identifier: GPL-3.0-or-later
// How a typed message becomes bytes: trimming, escapes, line ends and the 20-byte block.
#include "automation/Error.h"
#include "exchange/Message.h"

#include <QTest>

using exchange::LineEnd;
using exchange::MessageRules;

namespace {

QByteArray block(const QByteArray &head)
{
    return head + QByteArray(exchange::blockSize - head.size(), ' ');
}

} // namespace

class TestMessage : public QObject {
    Q_OBJECT

private slots:
    void bytes_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<LineEnd>("lineEnd");
        QTest::addColumn<bool>("escapes");
        QTest::addColumn<QByteArray>("text");  // what a text send puts on the line
        QTest::addColumn<bool>("isText");      // as a text, or as a byte array
        QTest::addColumn<QByteArray>("block"); // what a block send puts on the line

        // Nothing chosen: the trimmed message, a backslash as any other character.
        QTest::newRow("plain") << " AT\\r " << LineEnd::None << false << QByteArray("AT\\r") << true
                               << block("AT\\r");
        // A line end follows the trimmed message, and never goes into the block.
        QTest::newRow("cr") << " AT " << LineEnd::Cr << false << QByteArray("AT\r") << true
                            << block("AT");
        QTest::newRow("lf") << "AT" << LineEnd::Lf << false << QByteArray("AT\n") << true
                            << block("AT");
        QTest::newRow("cr lf") << "AT" << LineEnd::CrLf << false << QByteArray("AT\r\n") << true
                               << block("AT");
        QTest::newRow("an empty message still ends")
            << "   " << LineEnd::CrLf << false << QByteArray("\r\n") << true << block("");
        // Escapes are read after trimming: one at either end is sent.
        QTest::newRow("each escape")
            << "\\r\\n\\t\\0\\\\\\x41\\x7e" << LineEnd::None << true
            << QByteArray("\r\n\t\0\\A~", 7) << true << block(QByteArray("\r\n\t\0\\A~", 7));
        QTest::newRow("upper and lower hex")
            << "\\xaB\\xAb" << LineEnd::None << true << QByteArray("\xab\xab") << false
            << block("\xab\xab");
        QTest::newRow("escaped blanks at the ends stay")
            << "  \\x20a\\t  " << LineEnd::None << true << QByteArray(" a\t") << true
            << block(" a\t");
        QTest::newRow("escapes and a line end")
            << "AT\\x0D" << LineEnd::Lf << true << QByteArray("AT\r\n") << true << block("AT\r");
        // Bytes that are not UTF-8 go as a byte array; a character made of escapes is text.
        QTest::newRow("not UTF-8") << "\\xff\\xfe" << LineEnd::None << true
                                   << QByteArray("\xff\xfe") << false << block("\xff\xfe");
        QTest::newRow("a character made of escapes")
            << "\\xc3\\xa9" << LineEnd::None << true << QByteArray("\xc3\xa9") << true
            << block("\xc3\xa9");
        QTest::newRow("typed characters beside escapes")
            << QStringLiteral("\u00e9\\x01") << LineEnd::None << true << QByteArray("\xc3\xa9\x01")
            << true << block("\xc3\xa9\x01");
        // The block is 20 bytes: an escape is one byte, and a typed character that does not
        // fit whole stays out even beside escapes.
        QTest::newRow("20 typed characters of escapes fill 5 bytes")
            << "\\x41\\x42\\x43\\x44\\x45" << LineEnd::None << true << QByteArray("ABCDE") << true
            << block("ABCDE");
        QTest::newRow("escaped bytes that look like a cut character")
            << QStringLiteral("%1\\x80\\x80").arg(QString(18, u'x')) << LineEnd::None << true
            << QByteArray(18, 'x') + "\x80\x80" << false << QByteArray(18, 'x') + "\x80\x80";
        QTest::newRow("a typed character across byte 20 after escapes")
            << QStringLiteral("\\x01%1\u00e9").arg(QString(18, u'x')) << LineEnd::None << true
            << "\x01" + QByteArray(18, 'x') + "\xc3\xa9" << true
            << "\x01" + QByteArray(18, 'x') + " ";
    }
    void bytes()
    {
        QFETCH(QString, typed);
        QFETCH(LineEnd, lineEnd);
        QFETCH(bool, escapes);
        QFETCH(QByteArray, text);
        QFETCH(bool, isText);
        QFETCH(QByteArray, block);
        QCOMPARE(block.size(), exchange::blockSize);
        const MessageRules rules{lineEnd, escapes};
        const exchange::TextMessage message = exchange::textMessage(typed, rules);
        QCOMPARE(message.bytes, text);
        QCOMPARE(message.isText, isText);
        QCOMPARE(exchange::blockMessage(typed, rules), block);
    }

    // A block cut inside a typed character keeps blanks in its place; escapes fill to byte 20.
    void blockCutsOnlyBetweenCharacters()
    {
        const MessageRules escapes{LineEnd::None, true};
        const QString typed =
            QStringLiteral("\\x01\\x02\\x03\\x04\u4e2d\u4e2d\u4e2d\u4e2d\u4e2d\u4e2d");
        // 4 escaped bytes and five whole three-byte characters make 19 bytes; the sixth is out.
        QCOMPARE(exchange::blockMessage(typed, escapes),
                 "\x01\x02\x03\x04" + QStringLiteral("\u4e2d").repeated(5).toUtf8() + " ");
    }

    void badEscapesSendNothing_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::newRow("unknown letter") << "ab\\q"
                                        << "\"\\q\" at character 3";
        QTest::newRow("upper-case R") << "\\R"
                                      << "\"\\R\" at character 1";
        QTest::newRow("one hex digit") << "\\x4"
                                       << "\"\\x4\" at character 1";
        QTest::newRow("no hex digit") << "a\\xg1"
                                      << "\"\\xg1\" at character 2";
        QTest::newRow("backslash at the end") << "ab\\"
                                              << "The backslash that ends the message";
        QTest::newRow("backslash before a blank") << "a\\ b"
                                                  << "\"\\ \" at character 2";
        QTest::newRow("backslash before a control character") << "a\\\x01z"
                                                              << "\"\\\\x01\" at character 2";
        QTest::newRow("counted in characters") << QStringLiteral("\u00e9\u00e9\\\u00e9")
                                               << QStringLiteral("\"\\\u00e9\" at character 3");
    }
    void badEscapesSendNothing()
    {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        const MessageRules escapes{LineEnd::CrLf, true};
        for (const bool asBlock : {false, true}) {
            try {
                if (asBlock)
                    exchange::blockMessage(typed, escapes);
                else
                    exchange::textMessage(typed, escapes);
                QFAIL("no error");
            } catch (const automation::Error &error) {
                QVERIFY2(error.text().startsWith(shown), qPrintable(error.text()));
                QVERIFY2(error.text().contains(QStringLiteral("nothing was sent")),
                         qPrintable(error.text()));
            }
        }
        // Without escapes the same message is sent as typed.
        QCOMPARE(exchange::textMessage(typed, {}).bytes, exchange::trimmedMessage(typed).toUtf8());
    }

    void lineEndNames()
    {
        for (const LineEnd end : {LineEnd::None, LineEnd::Cr, LineEnd::Lf, LineEnd::CrLf})
            QCOMPARE(exchange::lineEndNamed(exchange::lineEndName(end)), end);
        QCOMPARE(exchange::lineEndName(LineEnd::CrLf), QStringLiteral("crlf"));
        QVERIFY(!exchange::lineEndNamed(u"CR"));
        QVERIFY(!exchange::lineEndNamed(u"cr lf"));
    }
};

QTEST_GUILESS_MAIN(TestMessage)
#include "tst_message.moc"
