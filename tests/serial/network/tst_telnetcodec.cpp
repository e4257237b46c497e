// SPDX-License-Identifier: GPL-3.0-or-later
// The telnet and RFC 2217 codec alone: what the parser makes of a server's bytes however they
// are cut, and what the encoder puts on the wire.
#include "TelnetCases.h"
#include "TelnetTranscript.h"
#include "serial/network/Telnet.h"
#include "serial/network/TelnetParser.h"

#include <QRandomGenerator>
#include <QTest>

using serial::TelnetParser;
namespace telnet = serial::telnet;
namespace comport = serial::comport;

class TestTelnetCodec : public QObject {
    Q_OBJECT

private slots:
    void parsesWholeHoweverCut_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("transcript");
        QTest::addColumn<bool>("endsInSequence");
        for (const TelnetCase &c : telnetCases())
            QTest::newRow(c.name) << c.bytes << c.transcript << c.endsInSequence;
    }
    void parsesWholeHoweverCut()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, transcript);
        QFETCH(bool, endsInSequence);

        TelnetTranscript whole;
        whole.feed(bytes);
        QCOMPARE(whole.entries(), transcript);
        QCOMPARE(whole.inSequence(), endsInSequence);

        // Two pieces, cut at every point, an empty first or last piece included.
        for (qsizetype cut = 0; cut <= bytes.size(); ++cut) {
            TelnetTranscript pieces;
            pieces.feedCut(bytes, {cut});
            QVERIFY2(pieces.entries() == transcript,
                     qPrintable(QStringLiteral("cut at %1: %2")
                                    .arg(cut)
                                    .arg(pieces.entries().join(QStringLiteral(" | ")))));
            QCOMPARE(pieces.inSequence(), endsInSequence);
        }

        // One byte at a time.
        TelnetTranscript bytewise;
        for (qsizetype i = 0; i < bytes.size(); ++i)
            bytewise.feed(bytes.sliced(i, 1));
        QCOMPARE(bytewise.entries(), transcript);
        QCOMPARE(bytewise.inSequence(), endsInSequence);
    }

    void sequencesAreReportedAtTheirPlaceInTheData()
    {
        TelnetParser parser;
        QByteArray data("kept");
        QList<TelnetParser::Sequence> sequences;
        parser.feed(QByteArray("ab\xFF\xF1"
                               "c\xFF\xFF\xFF\xFB\x2C"),
                    data, sequences);
        QCOMPARE(data, QByteArray("keptabc\xFF"));
        QCOMPARE(sequences.size(), 2);
        // Offsets count this feed's data only, not what `data` held before.
        QCOMPARE(sequences[0].at, 2);
        QCOMPARE(sequences[1].at, 4);
    }

    void escapesEveryFF_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("wire");
        QTest::newRow("nothing") << QByteArray() << QByteArray();
        QTest::newRow("no FF") << QByteArray("a\0b", 3) << QByteArray("a\0b", 3);
        QTest::newRow("one FF") << QByteArray("\xFF") << QByteArray("\xFF\xFF");
        QTest::newRow("FF FF inside") << QByteArray("a\xFF\xFF"
                                                    "b")
                                      << QByteArray("a\xFF\xFF\xFF\xFF"
                                                    "b");
        QTest::newRow("FF at both ends")
            << QByteArray("\xFFx\xFF") << QByteArray("\xFF\xFFx\xFF\xFF");
    }
    void escapesEveryFF()
    {
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, wire);
        QCOMPARE(telnet::escaped(data), wire);
        QByteArray out("x");
        telnet::appendEscaped(out, data);
        QCOMPARE(out, "x" + wire);
    }

    void encodesComPortCommands_data()
    {
        QTest::addColumn<QByteArray>("encoded");
        QTest::addColumn<QByteArray>("wire");
        QTest::newRow("SET-BAUDRATE 9600")
            << comport::command(comport::SetBaudRate, comport::baudRateValue(9600))
            << QByteArray("\xFF\xFA\x2C\x01\x00\x00\x25\x80\xFF\xF0", 10);
        QTest::newRow("SET-BAUDRATE with FF bytes")
            << comport::command(comport::SetBaudRate, comport::baudRateValue(0x00FF00FF))
            << QByteArray("\xFF\xFA\x2C\x01\x00\xFF\xFF\x00\xFF\xFF\xFF\xF0", 12);
        QTest::newRow("SET-DATASIZE 7") << comport::command(comport::SetDataSize, "\x07")
                                        << QByteArray("\xFF\xFA\x2C\x02\x07\xFF\xF0");
        QTest::newRow("SET-MODEMSTATE-MASK FF")
            << comport::command(comport::SetModemStateMask, "\xFF")
            << QByteArray("\xFF\xFA\x2C\x0B\xFF\xFF\xFF\xF0");
        QTest::newRow("DO BINARY") << telnet::negotiation(telnet::DO, telnet::option::Binary)
                                   << QByteArray("\xFF\xFD\x00", 3);
        QTest::newRow("WILL COM-PORT-OPTION")
            << telnet::negotiation(telnet::WILL, telnet::option::ComPort)
            << QByteArray("\xFF\xFB\x2C");
    }
    void encodesComPortCommands()
    {
        QFETCH(QByteArray, encoded);
        QFETCH(QByteArray, wire);
        QCOMPARE(encoded.toHex(' '), wire.toHex(' '));
    }

    void encodedDataAndSubNegotiationsParseBack()
    {
        // Whatever the payload, what the encoder writes the parser reads back unchanged.
        QRandomGenerator random(2217);
        for (int round = 0; round < 200; ++round) {
            QByteArray data(random.bounded(0, 40), Qt::Uninitialized);
            QByteArray payload(random.bounded(0, 40), Qt::Uninitialized);
            for (char &b : data)
                b = random.bounded(0, 3) == 0 ? '\xFF' : char(random.bounded(0, 256));
            for (char &b : payload)
                b = random.bounded(0, 3) == 0 ? '\xFF' : char(random.bounded(0, 256));
            const QByteArray wire = telnet::escaped(data) +
                                    telnet::subNegotiation(telnet::option::ComPort, payload) +
                                    telnet::escaped(data);
            TelnetParser parser;
            QByteArray got;
            QList<TelnetParser::Sequence> sequences;
            const qsizetype cut = random.bounded(0, int(wire.size()) + 1);
            parser.feed(QByteArrayView(wire).first(cut), got, sequences);
            parser.feed(QByteArrayView(wire).sliced(cut), got, sequences);
            QCOMPARE(got, data + data);
            QCOMPARE(sequences.size(), 1);
            QCOMPARE(sequences[0].payload, payload);
            QCOMPARE(sequences[0].option, telnet::option::ComPort);
            QVERIFY(!sequences[0].damaged);
        }
    }

    void baudRateAnswerTakesFourBytes_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<qint64>("rate");
        QTest::newRow("9600") << QByteArray("\x00\x00\x25\x80", 4) << qint64(9600);
        QTest::newRow("highest") << QByteArray("\xFF\xFF\xFF\xFF") << qint64(0xFFFFFFFF);
        QTest::newRow("three bytes") << QByteArray("\x00\x25\x80", 3) << qint64(-1);
        QTest::newRow("five bytes") << QByteArray("\x00\x00\x00\x25\x80", 5) << qint64(-1);
    }
    void baudRateAnswerTakesFourBytes()
    {
        QFETCH(QByteArray, value);
        QFETCH(qint64, rate);
        QCOMPARE(comport::baudRateIn(value), rate);
    }
};

QTEST_GUILESS_MAIN(TestTelnetCodec)
#include "tst_telnetcodec.moc"
