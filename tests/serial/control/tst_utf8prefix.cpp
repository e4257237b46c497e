// SPDX-License-Identifier: GPL-3.0-or-later
// Taking received bytes as text: never ending inside a character, counting characters, and
// agreeing with QStringDecoder on what invalid bytes become.
#include "serial/control/Utf8Prefix.h"

#include <QRandomGenerator>
#include <QStringDecoder>
#include <QTest>

using serial::takeUtf8Prefix;

namespace {

// Counts code points, not UTF-16 units, because that is how the limit is checked here: "😀" has a
// QString size of 2 but counts as 1.
qsizetype characters(const QString &text)
{
    return text.toUcs4().size();
}

// The reference that the pieces are held against. The decoder lives only inside this function, so
// its result has to become a QString before the return.
QString decodedWhole(QByteArrayView bytes)
{
    // Stateless turns an unfinished tail into replacement characters instead of holding it back,
    // so a prefix that ended inside a character would show up as a difference. ConvertInitialBom
    // keeps a leading byte order mark as U+FEFF, which the decoder otherwise drops.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

// Bytes that a decoder keeps waiting for more rather than replacing.
bool canStillComplete(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    // The decoding runs only when the result is converted to QString, so hasError() must be asked
    // after that. E2 82 gives no text and no error, while E2 41 gives a replacement character and
    // so fails the isEmpty() test.
    return !bytes.isEmpty() && QString(decoder.decode(bytes)).isEmpty() && !decoder.hasError();
}

} // namespace

class TestUtf8Prefix : public QObject {
    Q_OBJECT

private slots:
    // A maxChars of 0 means no limit. The taken column counts bytes, not characters, and leaves
    // out a tail that still waits for its remaining bytes.
    void takesWholeCharactersOnly_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("maxChars");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("taken");

        QTest::newRow("nothing") << QByteArray() << 0 << QString() << 0;
        QTest::newRow("ASCII") << QByteArray("abc") << 0 << "abc" << 3;
        // The length is given because a plain literal would end at the NUL.
        QTest::newRow("NUL") << QByteArray("a\0b", 3) << 0 << QString::fromUtf8("a\0b", 3) << 3;
        QTest::newRow("two-byte") << QByteArray("\xC3\xA9") << 0 << "é" << 2;
        QTest::newRow("euro whole") << QByteArray("\xE2\x82\xAC") << 0 << "€" << 3;
        // Only the "a" is taken. E2 82 may yet become "€", so both bytes stay for a later call.
        QTest::newRow("euro cut after two") << QByteArray("a\xE2\x82") << 0 << "a" << 1;
        QTest::newRow("euro cut after one") << QByteArray("a\xE2") << 0 << "a" << 1;
        QTest::newRow("emoji cut after three") << QByteArray("\xF0\x9F\x98") << 0 << "" << 0;
        QTest::newRow("emoji whole") << QByteArray("\xF0\x9F\x98\x80") << 0 << "😀" << 4;
        QTest::newRow("byte order mark kept")
            << QByteArray("\xEF\xBB\xBFx") << 0 << QStringLiteral("\uFEFFx") << 4;
        // The literal is split because A is a hex digit and would otherwise be read as part of the
        // \x82 escape. The letter proves that E2 82 can't be completed, so each of the two bytes
        // becomes its own replacement.
        QTest::newRow("broken off by a letter") << QByteArray("\xE2\x82"
                                                              "A")
                                                << 0 << "\uFFFD\uFFFDA" << 3;
        QTest::newRow("never a lead") << QByteArray("\xFF") << 0 << "\uFFFD" << 1;
        QTest::newRow("lone continuation") << QByteArray("\x80") << 0 << "\uFFFD" << 1;
        QTest::newRow("overlong lead") << QByteArray("\xC0") << 0 << "\uFFFD" << 1;
        // No valid character starts with E0 80, nor with the pairs in the next two rows, so these
        // bytes are replaced at once, though a lead byte alone would wait.
        QTest::newRow("overlong three-byte") << QByteArray("\xE0\x80") << 0 << "\uFFFD\uFFFD" << 2;
        QTest::newRow("surrogate") << QByteArray("\xED\xA0") << 0 << "\uFFFD\uFFFD" << 2;
        QTest::newRow("beyond U+10FFFF") << QByteArray("\xF4\x90") << 0 << "\uFFFD\uFFFD" << 2;

        // "a" and "€" fill the limit of 2 with 1 + 3 = 4 bytes, and the emoji stays untouched.
        QTest::newRow("limit in the middle")
            << QByteArray("a\xE2\x82\xAC\xF0\x9F\x98\x80") << 2 << "a€" << 4;
        QTest::newRow("limit one, four bytes") << QByteArray("\xF0\x9F\x98\x80"
                                                             "b")
                                               << 1 << "😀" << 4;
        QTest::newRow("limit counts replacements") << QByteArray("\xFF\xFE"
                                                                 "ab")
                                                   << 3 << "\uFFFD\uFFFDa" << 3;
        QTest::newRow("limit not reached, tail waits") << QByteArray("a\xE2\x82") << 2 << "a" << 1;
        QTest::newRow("limit beyond what waits") << QByteArray("ab") << 9 << "ab" << 2;
        // Found by the fuzzer: a lead byte at the limit counts once a following byte has broken
        // it off, though the same lead at the very end still waits.
        QTest::newRow("lead at the limit, broken off after it")
            << QByteArray("\xFF\xFA,e\x00\x00%\x80\xFF\xF0*", 11) << 10
            << QString::fromUtf8("\xFF\xFA,e\x00\x00%\x80\xFF\xF0", 10) << 10;
    }
    void takesWholeCharactersOnly()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, maxChars);
        QFETCH(QString, text);
        QFETCH(int, taken);
        const serial::Utf8Prefix prefix = takeUtf8Prefix(bytes, maxChars);
        QCOMPARE(prefix.text, text);
        QCOMPARE(prefix.bytes, qsizetype(taken));
    }

    void readingInPiecesLosesNothing_data()
    {
        QTest::addColumn<int>("maxChars");
        QTest::newRow("all") << 0;
        QTest::newRow("1") << 1;
        QTest::newRow("2") << 2;
        QTest::newRow("5") << 5;
    }
    // Takes random bytes piece by piece until nothing more is taken, then checks that the joined
    // text equals one decoding of the same bytes and that only an unfinished character is left
    // over.
    void readingInPiecesLosesNothing()
    {
        QFETCH(int, maxChars);
        // Valid characters, invalid bytes and the beginnings of characters, mixed at random.
        const QList<QByteArray> pieces = {"a",
                                          QByteArray(1, '\0'),
                                          "\xC3\xA9",
                                          "\xE2\x82\xAC",
                                          "\xF0\x9F\x98\x80",
                                          "\xFF",
                                          "\x80",
                                          "\xC0",
                                          "\xE0\x80",
                                          "\xED\xA0\x80",
                                          "\xF4\x90",
                                          "\xEF\xBB\xBF",
                                          "\xE2\x82",
                                          "\xF0\x9F",
                                          "\xF0"};
        // The seed is fixed, so a failing round comes back on the next run, and adding maxChars
        // gives each row its own sequence.
        QRandomGenerator random(20240611u + quint32(maxChars));
        for (int round = 0; round < 3000; ++round) {
            QByteArray bytes;
            // The upper bound is exclusive, so a round has 0 to 29 pieces and empty input is
            // covered too.
            const int count = random.bounded(0, 30);
            for (int i = 0; i < count; ++i) {
                if (random.bounded(5) == 0)
                    bytes += char(random.bounded(256));
                else
                    bytes += pieces[random.bounded(pieces.size())];
            }

            QString text;
            qsizetype at = 0;
            for (;;) {
                const auto rest = QByteArrayView(bytes).sliced(at);
                const serial::Utf8Prefix prefix = takeUtf8Prefix(rest, maxChars);
                const auto context = [&] {
                    return QStringLiteral("round %1: %2 at %3")
                        .arg(round)
                        .arg(QString::fromLatin1(bytes.toHex(' ')))
                        .arg(at)
                        .toLocal8Bit();
                };
                // Must hold before the slicing below and at the top of the next pass, since
                // sliced() may not go past the end.
                QVERIFY2(prefix.bytes <= rest.size(), context());
                if (maxChars > 0) {
                    QVERIFY2(characters(prefix.text) <= maxChars, context());
                    // Fewer than asked only when nothing but an unfinished character is left.
                    if (characters(prefix.text) < maxChars) {
                        const auto left = rest.sliced(prefix.bytes);
                        QVERIFY2(left.isEmpty() || canStillComplete(left), context());
                    }
                }
                // Added before the loop can end, so text returned with zero bytes taken would
                // still spoil the final comparison.
                text += prefix.text;
                at += prefix.bytes;
                if (prefix.bytes == 0)
                    break;
            }
            // A UTF-8 character has at most four bytes, so an unfinished one has at most three.
            const auto left = QByteArrayView(bytes).sliced(at);
            QVERIFY2(left.size() <= 3 && (left.isEmpty() || canStillComplete(left)),
                     qPrintable(QString::fromLatin1(bytes.toHex(' '))));
            // Only the first `at` bytes are decoded, since the waiting tail has given no text yet.
            QCOMPARE(text, decodedWhole(QByteArrayView(bytes).first(at)));
        }
    }
};

QTEST_GUILESS_MAIN(TestUtf8Prefix)
#include "tst_utf8prefix.moc"
