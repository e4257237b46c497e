// SPDX-License-Identifier: GPL-3.0-or-later
#include "automation/Error.h"
#include "automation/Variant.h"

#include <QTest>

using automation::SafeArray;
using automation::TypeMismatchError;
using automation::Variant;

// Checks how a Variant holds and converts its kinds of value: empty, 16-bit integer, boolean, text
// and byte array. Values go in through the constructors and the from... functions and come out
// through the to... functions, which convert where they can and throw TypeMismatchError where they
// can't. Addition builds on the same conversions, joining text or summing numbers. The declaration
// here lets a Variant be a column of the test data.
Q_DECLARE_METATYPE(automation::Variant)

class TestVariant : public QObject {
    Q_OBJECT

private slots:
    // True is stored as -1, which has all 16 bits set, and not as 1.
    void booleanIsWrittenAsAllBitsSet()
    {
        QCOMPARE(Variant::fromBool(true).rawBool(), qint16(-1));
        QCOMPARE(Variant::fromBool(false).rawBool(), qint16(0));
    }

    void anyNonZeroBooleanReadsAsTrue_data()
    {
        QTest::addColumn<qint16>("raw");
        QTest::addColumn<bool>("expected");
        QTest::newRow("-1") << qint16(-1) << true;
        QTest::newRow("1") << qint16(1) << true;
        // The low byte of 0x100 is zero, so a test of that byte alone would wrongly give false.
        QTest::newRow("0x100") << qint16(0x100) << true;
        QTest::newRow("min") << qint16(-32768) << true;
        QTest::newRow("0") << qint16(0) << false;
    }
    void anyNonZeroBooleanReadsAsTrue()
    {
        QFETCH(qint16, raw);
        QFETCH(bool, expected);
        QCOMPARE(Variant::fromRawBool(raw).toBool(), expected);
        // An integer follows the same rule as a boolean: anything but zero is true.
        QCOMPARE(Variant::fromInt16(raw).toBool(), expected);
    }

    void conversionsToText_data()
    {
        QTest::addColumn<Variant>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << Variant() << QString();
        QTest::newRow("int") << Variant::fromInt16(-1024) << QStringLiteral("-1024");
        // The raw 7 is neither 0 nor -1, yet the text is the plain word, without a trace of the
        // number.
        QTest::newRow("true") << Variant::fromRawBool(7) << QStringLiteral("True");
        QTest::newRow("false") << Variant::fromBool(false) << QStringLiteral("False");
        // The length is given because the text has a zero character inside; without it the string
        // would end after the "a".
        QTest::newRow("text") << Variant(QString::fromUtf8("a\0b", 3))
                              << QString::fromUtf8("a\0b", 3);
    }
    void conversionsToText()
    {
        QFETCH(Variant, value);
        QFETCH(QString, text);
        QCOMPARE(value.toText(), text);
    }

    void textToInt16IsStrict_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("value");
        QTest::newRow("number") << "1024" << true << 1024;
        QTest::newRow("negative") << "-32768" << true << -32768;
        // One past the largest 16-bit value, 32767; it must fail and not wrap round to -32768.
        QTest::newRow("too big") << "32768" << false << 0;
        QTest::newRow("word") << "abc" << false << 0;
        // Empty text is not zero here, unlike an empty Variant, which counts as 0 in an addition.
        QTest::newRow("empty") << "" << false << 0;
        QTest::newRow("trailing junk") << "12x" << false << 0;
    }
    void textToInt16IsStrict()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(int, value);
        const Variant v(text);
        if (ok) {
            QCOMPARE(int(v.toInt16()), value);
        } else {
            // The value column plays no part in the rows that fail.
            QVERIFY_THROWS_EXCEPTION(TypeMismatchError, v.toInt16());
        }
    }

    void byteArrayIsNotTextOrNumber()
    {
        const Variant v(SafeArray::fromBytes("AB"));
        QCOMPARE(v.type(), Variant::Type::ByteArray);
        QCOMPARE(v.toByteArray().bytes(), QByteArray("AB"));
        QVERIFY_THROWS_EXCEPTION(TypeMismatchError, v.toText());
        QVERIFY_THROWS_EXCEPTION(TypeMismatchError, v.toInt16());
        // The refusal works the other way too: text is not turned into bytes on request.
        QVERIFY_THROWS_EXCEPTION(TypeMismatchError, Variant(QStringLiteral("x")).toByteArray());
    }

    void mismatchNamesBothTypes()
    {
        try {
            // An array of two zero bytes; the message must name the type held and the type asked
            // for.
            Variant(SafeArray(1)).toText();
            QFAIL("no exception");
        } catch (const TypeMismatchError &e) {
            QVERIFY2(e.text().contains("Array Byte") && e.text().contains("String"),
                     qPrintable(e.text()));
        }
    }

    void additionJoinsText_data()
    {
        QTest::addColumn<Variant>("left");
        QTest::addColumn<Variant>("right");
        QTest::addColumn<QString>("joined");
        const Variant marker(QStringLiteral("Receive>>>"));
        QTest::newRow("text") << marker << Variant(QStringLiteral("world")) << "Receive>>>world";
        QTest::newRow("empty text") << marker << Variant(QString()) << "Receive>>>";
        // An empty Variant adds nothing when the other side is text, just as empty text does.
        QTest::newRow("empty variant") << marker << Variant() << "Receive>>>";
        QTest::newRow("empty text first") << Variant(QString()) << marker << "Receive>>>";
        QTest::newRow("both empty text") << Variant(QString()) << Variant(QString()) << "";
        // The last character lies outside the 16-bit range and takes two units in a QString; both
        // must survive the joining.
        QTest::newRow("wide") << marker << Variant(QStringLiteral("\u3000\u00e9\U0001F600"))
                              << QStringLiteral("Receive>>>\u3000\u00e9\U0001F600");
        // Text on either side is enough to make the addition a joining, so the 42 becomes its
        // digits.
        QTest::newRow("number") << marker << Variant::fromInt16(42) << "Receive>>>42";
        QTest::newRow("number first")
            << Variant::fromInt16(42) << Variant(QStringLiteral("!")) << "42!";
    }
    void additionJoinsText()
    {
        QFETCH(Variant, left);
        QFETCH(Variant, right);
        QFETCH(QString, joined);
        const Variant sum = left + right;
        // The sum is text even when one side was a number or empty.
        QCOMPARE(sum.type(), Variant::Type::Text);
        QCOMPARE(sum.toText(), joined);
    }

    void additionOfNumbers()
    {
        QCOMPARE((Variant::fromInt16(2) + Variant::fromInt16(3)).toInt16(), qint16(5));
        // Beside a number, an empty Variant counts as 0, so the sum is 3.
        QCOMPARE((Variant() + Variant::fromInt16(3)).toInt16(), qint16(3));
        // 32768 does not fit in 16 bits; the sum throws rather than wrapping or widening.
        QVERIFY_THROWS_EXCEPTION(TypeMismatchError,
                                 Variant::fromInt16(32767) + Variant::fromInt16(1));
    }

    void additionWithByteArrayFails()
    {
        const Variant array(SafeArray::fromBytes("x"));
        QVERIFY_THROWS_EXCEPTION(TypeMismatchError, Variant(QStringLiteral("a")) + array);
        // An empty Variant is no exception: a byte array can't be added to anything tried here,
        // from either side.
        QVERIFY_THROWS_EXCEPTION(TypeMismatchError, array + Variant());
    }
};

QTEST_GUILESS_MAIN(TestVariant)
#include "tst_variant.moc"
