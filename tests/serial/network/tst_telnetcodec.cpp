// SPDX-License-Identifier: GPL-3.0-or-later
// The telnet and RFC 2217 codec alone: what the parser makes of a server's bytes however they
// are cut, what the encoder puts on the wire, how options are negotiated and what the
// COM-PORT-OPTION exchange makes of the server's answers, without a connection.
#include "TelnetCases.h"
#include "TelnetTranscript.h"
#include "serial/network/ComPortExchange.h"
#include "serial/network/Telnet.h"
#include "serial/network/TelnetParser.h"

#include <QRandomGenerator>
#include <QTest>

#include <iterator>

using serial::ComPortExchange;
using serial::TelnetParser;
namespace telnet = serial::telnet;
namespace comport = serial::comport;

namespace {

// The order follows the telnet verb codes, which run upwards from WILL: 251 WILL, 252 WONT, 253
// DO, 254 DONT. Both helpers below convert by offset from WILL, so reordering or inserting a name
// would silently shift every verb in the scripts.
const char *const verbNames[] = {"WILL", "WONT", "DO", "DONT"};

// Turns a script word into its verb byte by its index: "DO" is at 2, so it gives WILL + 2 = 253. A
// misspelt word aborts the whole run through qFatal rather than passing as some other verb.
uchar verbNamed(const QString &name)
{
    for (uchar i = 0; i < std::size(verbNames); ++i) {
        if (name == QLatin1StringView(verbNames[i]))
            return telnet::WILL + i;
    }
    qFatal("no telnet verb %s", qPrintable(name));
}

// "DO 44", or "" for no answer.
QString spoken(std::optional<uchar> verb, uchar option)
{
    // No verb means the codec stays silent, which compares equal to the empty text a script step
    // has after a bare "->".
    if (!verb)
        return {};
    return QStringLiteral("%1 %2")
        .arg(QLatin1StringView(verbNames[*verb - telnet::WILL]))
        .arg(option);
}

// A COM-PORT-OPTION answer of the server's to `code`, as take() is handed it.
QByteArray serverAnswer(uchar code, QByteArrayView value)
{
    // The server answers a command with the same code raised by the offset, followed by the value.
    // The bytes are neither framed nor escaped, because take() gets a payload the parser has
    // already unpacked.
    return char(code + comport::serverOffset) + value.toByteArray();
}

} // namespace

// The tests go from the bottom up: parser, escaping, encoder, both together, then the two state
// machines for negotiation and for COM-PORT-OPTION. Each test builds its own objects, so none
// depends on the order they run in; most take their cases from the _data() function of the same
// name.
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
        // The uncut feed is checked first, so a wrong transcript shows up here and a failure
        // further down points to the handling of cuts.
        QCOMPARE(whole.entries(), transcript);
        QCOMPARE(whole.inSequence(), endsInSequence);

        // Two pieces, cut at every point, an empty first or last piece included.
        for (qsizetype cut = 0; cut <= bytes.size(); ++cut) {
            // A new transcript for each cut, since the parser carries its state from one feed to
            // the next and a shared one would mix the rounds.
            TelnetTranscript pieces;
            pieces.feedCut(bytes, {cut});
            QVERIFY2(pieces.entries() == transcript,
                     qPrintable(QStringLiteral("cut at %1: %2")
                                    .arg(cut)
                                    .arg(pieces.entries().join(QStringLiteral(" | ")))));
            // Equal entries are not enough: input that stops inside a sequence must also leave the
            // parser waiting for the rest, wherever the cut fell.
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
        // The input is "ab", a two-byte command (FF F1), "c", an escaped FF and WILL 44. The
        // literal is split after \xF1 because "c" is a hex digit and would otherwise be read as
        // part of the escape.
        parser.feed(QByteArray("ab\xFF\xF1"
                               "c\xFF\xFF\xFF\xFB\x2C"),
                    data, sequences);
        // feed() appends to what the caller already holds, and FF FF arrives as a single data
        // byte.
        QCOMPARE(data, QByteArray("keptabc\xFF"));
        QCOMPARE(sequences.size(), 2);
        // Offsets count this feed's data only, not what `data` held before.
        QCOMPARE(sequences[0].at, 2);
        // Four data bytes of this feed come before WILL 44: a, b, c and the unescaped FF. Counted
        // on the wire it would be 7, and with "kept" included 8.
        QCOMPARE(sequences[1].at, 4);
    }

    void escapesEveryFF_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("wire");
        QTest::newRow("nothing") << QByteArray() << QByteArray();
        // The length is given because the zero byte would otherwise end the literal after "a".
        QTest::newRow("no FF") << QByteArray("a\0b", 3) << QByteArray("a\0b", 3);
        QTest::newRow("one FF") << QByteArray("\xFF") << QByteArray("\xFF\xFF");
        // Each FF is doubled on its own, so two become four; an existing pair is not taken for one
        // already escaped. The literals are split because "b" is a hex digit.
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
        // The "x" put in beforehand shows that appendEscaped() adds to the buffer and leaves its
        // earlier content alone.
        QCOMPARE(out, "x" + wire);
    }

    void encodesComPortCommands_data()
    {
        QTest::addColumn<QByteArray>("encoded");
        QTest::addColumn<QByteArray>("wire");
        // 9600 is 0x2580, sent as four bytes with the highest first: 00 00 25 80. Around it stand
        // FF FA, option 2C (44) and command 01, then the closing FF F0, ten bytes together.
        QTest::newRow("SET-BAUDRATE 9600")
            << comport::command(comport::SetBaudRate, comport::baudRateValue(9600))
            << QByteArray("\xFF\xFA\x2C\x01\x00\x00\x25\x80\xFF\xF0", 10);
        // The value 00 FF 00 FF grows to six bytes on the wire, as each FF in it is doubled. The
        // FF of the opening FF FA and closing FF F0 stays single, or the server would read it as
        // data.
        QTest::newRow("SET-BAUDRATE with FF bytes")
            << comport::command(comport::SetBaudRate, comport::baudRateValue(0x00FF00FF))
            << QByteArray("\xFF\xFA\x2C\x01\x00\xFF\xFF\x00\xFF\xFF\xFF\xF0", 12);
        QTest::newRow("SET-DATASIZE 7") << comport::command(comport::SetDataSize, "\x07")
                                        << QByteArray("\xFF\xFA\x2C\x02\x07\xFF\xF0");
        // Of the three FF in a row, the first two are the escaped mask and the third begins the
        // closing FF F0.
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
        // Compared as hex text so that a failure prints readable bytes.
        QCOMPARE(encoded.toHex(' '), wire.toHex(' '));
    }

    // Random payloads reach mixes the fixed cases do not, such as an FF just before the closing FF
    // F0. The seed is fixed, so a failing round comes back on the next run.
    void encodedDataAndSubNegotiationsParseBack()
    {
        // Whatever the payload, what the encoder writes the parser reads back unchanged.
        QRandomGenerator random(2217);
        for (int round = 0; round < 200; ++round) {
            // The upper bound is exclusive: lengths run from 0 to 39, so empty data and empty
            // payloads occur too.
            QByteArray data(random.bounded(0, 40), Qt::Uninitialized);
            QByteArray payload(random.bounded(0, 40), Qt::Uninitialized);
            // About a third of the bytes are forced to FF, since evenly spread bytes would seldom
            // put two of them side by side.
            for (char &b : data)
                b = random.bounded(0, 3) == 0 ? '\xFF' : char(random.bounded(0, 256));
            for (char &b : payload)
                b = random.bounded(0, 3) == 0 ? '\xFF' : char(random.bounded(0, 256));
            // The same data stands before and after the sub-negotiation, so the parser must also
            // find its way back to plain data once the sequence closes.
            const QByteArray wire = telnet::escaped(data) +
                                    telnet::subNegotiation(telnet::option::ComPort, payload) +
                                    telnet::escaped(data);
            TelnetParser parser;
            QByteArray got;
            QList<TelnetParser::Sequence> sequences;
            // The + 1 lets the cut fall behind the last byte, which leaves the second feed empty.
            const qsizetype cut = random.bounded(0, int(wire.size()) + 1);
            parser.feed(QByteArrayView(wire).first(cut), got, sequences);
            parser.feed(QByteArrayView(wire).sliced(cut), got, sequences);
            QCOMPARE(got, data + data);
            // Escaped FF bytes are data, so the sub-negotiation is the only sequence reported.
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
        // 4294967295 does not fit a signed 32-bit number, hence the qint64 column; it also leaves
        // -1 free to mean a value of the wrong length. The four FF are single because the value is
        // already unescaped.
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

    // Each line of `script`: our own request ("ask WILL 44", "ask DO 0"), or the server's verb
    // with what we answer ("WILL 1 -> DONT 1", "DO 44 ->" for no answer). `on`: the options on
    // at the end, ours first, as "ours 44" or "server 0". The options taken are the network line's:
    // BINARY both ways, SUPPRESS-GO-AHEAD both ways, COM-PORT-OPTION ours.
    void negotiationAnswersEachRequestOnce_data()
    {
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<QStringList>("on");
        QTest::newRow("offered, taken, confirmed once")
            << QStringList{"WILL 0 -> DO 0", "WILL 0 ->"} << QStringList{"server 0"};
        QTest::newRow("asked of us, taken, confirmed once")
            << QStringList{"DO 44 -> WILL 44", "DO 44 ->"} << QStringList{"ours 44"};
        // 44 is refused here although it is among the options taken: it is taken on our side only,
        // and WILL speaks of the server's side.
        QTest::newRow("offered, refused once")
            << QStringList{"WILL 1 -> DONT 1", "WILL 1 ->", "WILL 44 -> DONT 44"} << QStringList{};
        QTest::newRow("asked of us, refused once")
            << QStringList{"DO 1 -> WONT 1", "DO 1 ->"} << QStringList{};
        QTest::newRow("our request granted is not answered")
            << QStringList{"ask WILL 44", "ask DO 0", "DO 44 ->", "WILL 0 ->"}
            << QStringList{"ours 44", "server 0"};
        // The refusal needs no answer because the option was never on. It does not bar the option
        // either: a later DO 44 counts as a new request and is granted.
        QTest::newRow("our request refused")
            << QStringList{"ask WILL 44", "DONT 44 ->", "DO 44 -> WILL 44"}
            << QStringList{"ours 44"};
        QTest::newRow("turned off, acknowledged once, on again")
            << QStringList{"WILL 0 -> DO 0", "WONT 0 -> DONT 0", "WONT 0 ->", "WILL 0 -> DO 0"}
            << QStringList{"server 0"};
        QTest::newRow("off before ever on: nothing to acknowledge")
            << QStringList{"WONT 0 ->", "DONT 44 ->"} << QStringList{};
        // WILL and WONT concern the server's side, DO and DONT ours. So DONT 3 leaves the server's
        // option 3 on, and WONT 0 leaves our option 0 on.
        QTest::newRow("the two sides apart")
            << QStringList{"WILL 3 -> DO 3", "DO 0 -> WILL 0", "DONT 3 ->", "WONT 0 ->"}
            << QStringList{"ours 0", "server 3"};
    }
    void negotiationAnswersEachRequestOnce()
    {
        QFETCH(QStringList, script);
        QFETCH(QStringList, on);
        using telnet::Side;
        const uchar binary = telnet::option::Binary;
        const uchar goAhead = telnet::option::SuppressGoAhead;
        // The first list holds the options we agree to perform, the second those we let the server
        // perform.
        telnet::Negotiation options({binary, goAhead, telnet::option::ComPort}, {binary, goAhead});
        for (const QString &step : std::as_const(script)) {
            const QStringList words = step.split(u' ', Qt::SkipEmptyParts);
            if (words[0] == QLatin1String("ask")) {
                const uchar verb = verbNamed(words[1]);
                const auto option = uchar(words[2].toInt());
                // We ask with WILL for our own side and with DO for the server's; the scripts ask
                // with no other verb.
                const Side side = verb == telnet::WILL ? Side::Ours : Side::Server;
                QCOMPARE(options.request(side, option), telnet::negotiation(verb, option));
                continue;
            }
            const auto option = uchar(words[1].toInt());
            // Words 0 to 2 are the verb, the option and the arrow. "WILL 1 -> DONT 1" leaves "DONT
            // 1", while "DO 44 ->" leaves nothing, meaning no answer is expected.
            const QString expected = words.mid(3).join(u' ');
            QVERIFY2(spoken(options.receive(verbNamed(words[0]), option), option) == expected,
                     qPrintable(step));
        }
        QStringList onAtEnd;
        // All 256 options are looked at, so one switched on by mistake is found as well. The
        // counter is an int because a uchar would wrap to 0 before reaching 256.
        for (int option = 0; option < 256; ++option) {
            if (options.isOn(Side::Ours, uchar(option)))
                onAtEnd << QStringLiteral("ours %1").arg(option);
        }
        for (int option = 0; option < 256; ++option) {
            if (options.isOn(Side::Server, uchar(option)))
                onAtEnd << QStringLiteral("server %1").arg(option);
        }
        QCOMPARE(onAtEnd, on);
    }

    void settingsAreAskedOneAtATimeAndHeldAgainstTheAnswers()
    {
        using Kind = ComPortExchange::Answer::Kind;
        ComPortExchange exchange;
        QVERIFY(!exchange.settingsPending());
        const auto settings = serial::LineSettings::parse(QStringLiteral("9600,E,7,2"));
        // Only the first request is handed out; the others come one by one in the answers' `next`,
        // in the order baud rate, data size, parity, stop size.
        QCOMPARE(exchange.askFor(settings),
                 comport::command(comport::SetBaudRate, comport::baudRateValue(9600)));
        QCOMPARE(exchange.awaited(), QStringLiteral("SET-BAUDRATE 9600"));

        // An answer to one asked later does not send the next: that waits for the first.
        ComPortExchange::Answer answer = exchange.take(serverAnswer(comport::SetParity, "\x02"));
        QCOMPARE(answer.kind, Kind::Setting);
        QCOMPARE(answer.asked, QStringLiteral("SET-PARITY even"));
        // We asked for even and the server reports odd. The answer still counts as one to a
        // setting, and the differing value is passed on as text; where the server agrees, that
        // text is empty.
        QCOMPARE(answer.otherAnswer, QStringLiteral("SET-PARITY odd"));
        QVERIFY(answer.next.isEmpty());
        QCOMPARE(exchange.awaited(), QStringLiteral("SET-BAUDRATE 9600"));

        answer = exchange.take(serverAnswer(comport::SetBaudRate, comport::baudRateValue(9600)));
        QCOMPARE(answer.kind, Kind::Setting);
        QCOMPARE(answer.otherAnswer, QString());
        QCOMPARE(answer.next, comport::command(comport::SetDataSize, "\x07"));
        answer = exchange.take(serverAnswer(comport::SetDataSize, "\x07"));
        // Parity would be next, but its answer has already come in, so the exchange goes straight
        // on to the stop size.
        QCOMPARE(answer.next, comport::command(comport::SetStopSize, "\x02"));
        QCOMPARE(exchange.awaited(), QStringLiteral("SET-STOPSIZE 2"));
        // An answer nobody waits for, or one that is not an answer, is nothing.
        QCOMPARE(exchange.take(serverAnswer(comport::SetDataSize, "\x07")).kind, Kind::Other);
        // Code 04 without the server's offset is a client's command, not an answer. Its value is
        // the very one awaited, yet the exchange goes on waiting, as the real answer below shows.
        QCOMPARE(exchange.take(QByteArray("\x04\x02")).kind, Kind::Other);
        QCOMPARE(exchange.take(QByteArray()).kind, Kind::Other);
        answer = exchange.take(serverAnswer(comport::SetStopSize, "\x02"));
        QCOMPARE(answer.kind, Kind::Setting);
        QVERIFY(answer.next.isEmpty());
        QVERIFY(!exchange.settingsPending());
        QCOMPARE(exchange.take(serverAnswer(comport::PurgeData, "\x01")).kind, Kind::Purge);
    }

    // Each notification as the server's NOTIFY-MODEMSTATE value, and the changes it gives as
    // "cts dsr cd rings".
    void modemStateNotificationsGiveEachChangeOnce_data()
    {
        QTest::addColumn<QByteArray>("states");
        QTest::addColumn<QStringList>("changes");
        QTest::newRow("the lines as they are: no change")
            << QByteArray::fromHex("b0") << QStringList{"0 0 0 0"};
        // The low four bits report changes: 1 CTS, 2 DSR, 4 end of ring, 8 CD. The high four give
        // the states in the same order. 13 marks CTS and DSR as changed; 18 marks CD, which counts
        // although its state bit is the same in both.
        QTest::newRow("change bits")
            << QByteArray::fromHex("1318") << QStringList{"1 1 0 0", "0 0 1 0"};
        // 44 has the end-of-ring bit while the ring line is still on, so nothing counts yet; 04,
        // with the line off, gives the one ring.
        QTest::newRow("a ring counts as it ends")
            << QByteArray::fromHex("004404") << QStringList{"0 0 0 0", "0 0 0 0", "0 0 0 1"};
        // With no change bits the states are compared with the previous ones: f0 turns all four
        // lines on, 00 turns them off. The ring line counts only on the way down.
        QTest::newRow("states moved without change bits")
            << QByteArray::fromHex("00f000") << QStringList{"0 0 0 0", "1 1 1 0", "1 1 1 1"};
        QTest::newRow("change bit and moved state: once")
            << QByteArray::fromHex("0011") << QStringList{"0 0 0 0", "1 0 0 0"};
    }
    void modemStateNotificationsGiveEachChangeOnce()
    {
        QFETCH(QByteArray, states);
        QFETCH(QStringList, changes);
        // One exchange takes the whole row, since each state is judged against the one before it;
        // the first has none and only sets the starting point.
        ComPortExchange exchange;
        QStringList got;
        for (const char state : std::as_const(states)) {
            const ComPortExchange::Answer answer =
                exchange.take(serverAnswer(comport::NotifyModemState, QByteArray(1, state)));
            QCOMPARE(answer.kind, ComPortExchange::Answer::Kind::ModemState);
            const serial::ModemChanges &c = answer.changes;
            got << QStringLiteral("%1 %2 %3 %4").arg(c.cts).arg(c.dsr).arg(c.cd).arg(c.rings);
        }
        QCOMPARE(got, changes);
        // A notification carries exactly one state byte; with two it is not taken as a modem
        // state.
        QCOMPARE(exchange.take(serverAnswer(comport::NotifyModemState, "\x01\x01")).kind,
                 ComPortExchange::Answer::Kind::Other);
    }
};

// Runs with a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestTelnetCodec)
#include "tst_telnetcodec.moc"
