// SPDX-License-Identifier: GPL-3.0-or-later
// Receiving, sending and losing the device, on real pseudo-terminals with the test as the far
// end of the line.
#include "ControlCalls.h"
#include "InstantEcho.h"
#include "PtyPair.h"
#include "SpinWatch.h"
#include "Waiting.h"
#include "serial/CommConstants.h"
#include "serial/control/CommControl.h"

#include <QDeadlineTimer>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <stdexcept>
#include <sys/resource.h>

using automation::Variant;
using serial::CommControl;
namespace dispid = serial::dispid;
namespace event = serial::event;

// Lets Variant be a column of a test table and be fetched again with QFETCH. The macro specialises
// a Qt template, so it has to stand at global scope, outside the unnamed namespace below.
Q_DECLARE_METATYPE(automation::Variant)

namespace {

// A control that has opened a fresh pseudo-terminal pair, with its events recorded. The
// properties given are written, in their order, before the port opens.
struct OpenLine {
    explicit OpenLine(std::initializer_list<std::pair<automation::DispId, Variant>> before = {})
    {
        // Thrown because a check that merely returned from the constructor would let the test go
        // on with a line that does not work.
        if (!pty.isValid())
            throw std::runtime_error("cannot make a pseudo-terminal pair");
        for (const auto &[property, value] : before)
            control.put(property, value);
        openPort(control, pty);
    }

    // The order of the members matters twice: the tests unpack them by position as pty, control
    // and log, and destruction runs backwards, so the control goes while its device still exists.
    PtyPair pty;
    CommControl control;
    // Constructed before the constructor body runs, so events raised while the port opens are
    // recorded too.
    EventLog log{control};
};

} // namespace

// QTest runs each private slot as a test, once for each row where a slot of the same name ending
// in _data fills a table. Each test makes its own control and line, so none depends on another.
// QVERIFY and QCOMPARE return from the function they stand in: inside a handler they mark the test
// as failed and leave the handler, while the test itself goes on.
class TestCommControlIo : public QObject {
    Q_OBJECT

private slots:
    // Three bytes stay below the threshold of five and raise nothing; two more reach it and raise
    // one event.
    void receiveEventOnceThresholdIsReached()
    {
        OpenLine fixture({{dispid::RThreshold, number(5)}});
        auto &[pty, control, log] = fixture;
        // No count can be -1, so a handler that did not run shows up in the comparison below.
        int waitingDuringEvent = -1;
        log.onEvent([&](qint16) { waitingDuringEvent = waiting(control); });

        pty.write("abc");
        QTRY_COMPARE_WITH_TIMEOUT(waiting(control), 3, arrivalTimeoutMs);
        // An event may still be queued when the bytes are already counted. Running the queue first
        // gives a wrong event the chance to appear before the log is compared.
        deliverQueued();
        QCOMPARE(log.codes(), QList<qint16>());

        pty.write("de");
        QTRY_COMPARE_WITH_TIMEOUT(log.codes(), QList<qint16>{event::Receive}, arrivalTimeoutMs);
        QVERIFY(log.onlyOnCommRaised());
        QCOMPARE(waitingDuringEvent, 5);
        QCOMPARE(received(control), QStringLiteral("abcde"));
    }

    void arrivalsBeforeTheEventAreOneEventAndUntakenDataRaisesAgain()
    {
        OpenLine fixture({{dispid::RThreshold, number(1)}});
        auto &[pty, control, log] = fixture;

        for (int i = 0; i < 10; ++i)
            pty.write("x");
        // All ten bytes are to be in the device before the control looks, so that it meets them as
        // one arrival. Picked up singly, they could rightly raise more than one event.
        QVERIFY(pty.waitUntilHeldForSlave(10));
        QTRY_COMPARE_WITH_TIMEOUT(waiting(control), 10, arrivalTimeoutMs);
        deliverQueued();
        QCOMPARE(log.codes(), QList<qint16>{event::Receive});

        // The handler left the data waiting: the next arrival is reported again.
        pty.write("y");
        QTRY_COMPARE_WITH_TIMEOUT(log.codes().size(), 2, arrivalTimeoutMs);
        QCOMPARE(log.codes().last(), event::Receive);
        QCOMPARE(received(control), QStringLiteral("xxxxxxxxxxy"));
    }

    void thresholdZeroRaisesNoReceiveEvents()
    {
        // RThreshold is left at its default, with which five waiting bytes raise nothing.
        OpenLine fixture;
        auto &[pty, control, log] = fixture;

        pty.write("hello");
        QTRY_COMPARE_WITH_TIMEOUT(waiting(control), 5, arrivalTimeoutMs);
        deliverQueued();
        QCOMPARE(log.codes(), QList<qint16>());

        // Raising the threshold to what already waits reports it, from the event loop.
        control.put(dispid::RThreshold, number(3));
        // Nothing may be raised from inside put: a handler called there would run in the middle of
        // the caller's assignment.
        QCOMPARE(log.codes(), QList<qint16>());
        QTRY_COMPARE_WITH_TIMEOUT(log.codes(), QList<qint16>{event::Receive}, arrivalTimeoutMs);
    }

    // Four separate arrivals come in while the first event is still being handled. They must
    // neither call the handler again inside itself nor add up to four events afterwards.
    void handlerIsNeverEnteredTwiceAndArrivalsMeanwhileAreOneEvent()
    {
        OpenLine fixture({{dispid::RThreshold, number(1)}});
        auto &[pty, control, log] = fixture;
        int arrivedInsideHandler = 0;
        log.onEvent([&](qint16) {
            // The log has already counted the event being handled, so the size is 1 in the first
            // call and 2 in the second, which returns at once.
            if (log.codes().size() > 1)
                return;
            // A handler that runs the event loop itself (a message box would) while more data
            // arrives, piece by piece.
            for (const char *piece : {"m", "o", "r", "e"}) {
                const int before = waiting(control);
                pty.write(piece);
                // Each piece has to be counted before the next is written, so that they are four
                // arrivals and not one. The count climbs from 1 to 5 because the handler takes
                // nothing.
                if (spinUntil([&] { return waiting(control) == before + 1; }))
                    ++arrivedInsideHandler;
            }
        });

        pty.write("1");
        QTRY_COMPARE_WITH_TIMEOUT(log.codes().size(), 2, arrivalTimeoutMs);
        deliverQueued();
        QCOMPARE(arrivedInsideHandler, 4);
        QCOMPARE(log.codes(), (QList<qint16>{event::Receive, event::Receive}));
        // A depth of 1 shows that the second event waited until the first handler had returned.
        QCOMPARE(log.deepest(), 1);
        QCOMPARE(received(control), QStringLiteral("1more"));
    }

    void dataTakenBeforeItsEventIsNotReportedAgain()
    {
        OpenLine fixture({{dispid::RThreshold, number(1)}});
        auto &[pty, control, log] = fixture;
        QString taken;
        log.onEvent([&](qint16) {
            pty.write("second");
            // The first call finds "1" and "second" waiting, 6 + 1 = 7 bytes. If the handler were
            // called again by mistake, taken would no longer be empty and only the 6 new bytes
            // would be there.
            QVERIFY(spinUntil([&] { return waiting(control) == 6 + int(taken.isEmpty()); }));
            // Reading here takes the bytes of "second" before an event of their own is delivered,
            // which leaves that event nothing to report.
            taken += received(control);
        });

        pty.write("1");
        QTRY_COMPARE_WITH_TIMEOUT(log.codes().size(), 1, arrivalTimeoutMs);
        deliverQueued();
        QCOMPARE(log.codes(), QList<qint16>{event::Receive});
        QCOMPARE(taken, QStringLiteral("1second"));
    }

    void emptyingTheBufferAlsoDiscardsWhatTheDeviceHolds()
    {
        OpenLine fixture;
        auto &[pty, control, log] = fixture;

        pty.write("abc");
        QTRY_COMPARE_WITH_TIMEOUT(waiting(control), 3, arrivalTimeoutMs);
        pty.write("def");
        // "abc" is in the control's buffer by now, while "def" still sits in the device. Both
        // places have to hold data, or the reset below would prove only half of the rule.
        QVERIFY(pty.waitUntilHeldForSlave(3));
        control.put(dispid::InBufferCount, number(0));
        QCOMPARE(waiting(control), 0);
        QCOMPARE(pty.heldForSlave(), qsizetype(0));
        // Had any of "def" survived in the device, a turn of the loop would bring it into the
        // buffer now.
        deliverQueued();
        QCOMPARE(waiting(control), 0);

        pty.write("ghi");
        QTRY_COMPARE_WITH_TIMEOUT(waiting(control), 3, arrivalTimeoutMs);
        QCOMPARE(received(control), QStringLiteral("ghi"));
    }

    void fullReceiveBufferLeavesTheRestInTheDevice_data()
    {
        QTest::addColumn<int>("inputLen");
        QTest::newRow("all that waits") << 0;
        // Seven does not divide 16, so a full buffer is drained unevenly and refilled at changing
        // fill levels.
        QTest::newRow("seven at a time") << 7;
    }
    void fullReceiveBufferLeavesTheRestInTheDevice()
    {
        QFETCH(int, inputLen);
        OpenLine fixture({{dispid::InBufferSize, number(16)},
                          {dispid::InputLen, number(inputLen)},
                          {dispid::RThreshold, number(1)}});
        auto &[pty, control, log] = fixture;

        const QByteArray sent = numberedBytes(3000);
        pty.write(sent);
        QTRY_COMPARE_WITH_TIMEOUT(waiting(control), 16, arrivalTimeoutMs);
        // The buffer stops at exactly its 16 bytes; the excess must remain in the device and not
        // be read and dropped.
        QVERIFY(pty.heldForSlave() > 0);

        QByteArray got;
        int rounds = 0;
        while (got.size() < sent.size()) {
            // Each read makes room, and the control has to resume reading from the device by
            // itself. If it did not, the wait here would run out once the first 16 bytes were
            // taken.
            QTRY_VERIFY_WITH_TIMEOUT(waiting(control) > 0, arrivalTimeoutMs);
            QVERIFY(waiting(control) <= 16);
            const QString piece = received(control);
            if (inputLen > 0)
                QVERIFY(piece.size() <= inputLen);
            // This gives back the bytes sent only while the payload decodes to one character for
            // each byte.
            got += piece.toLatin1();
            ++rounds;
        }
        QCOMPARE(got, sent);
        // A round yields at most 16 bytes. For 3000 bytes the division gives 187, a floor that
        // holds for both rows.
        QVERIFY(rounds >= sent.size() / 16);
    }

    // With 16 of 100 bytes taken, the device stays readable. A control that went on listening for
    // readable data would be woken on every turn of the loop without being able to read.
    void fullReceiveBufferWaitsWithoutSpinning()
    {
        OpenLine fixture({{dispid::InBufferSize, number(16)}});
        auto &[pty, control, log] = fixture;
        pty.write(numberedBytes(100));
        QTRY_COMPARE_WITH_TIMEOUT(waiting(control), 16, arrivalTimeoutMs);

        SpinWatch watch;
        // The text is empty when no spinning was seen; otherwise it becomes the failure message.
        const QString spun = watch.spinning(500);
        QVERIFY2(spun.isEmpty(), qPrintable(spun));
        QCOMPARE(waiting(control), 16);
        QCOMPARE(received(control), QString::fromLatin1(numberedBytes(16)));
    }

    void textCutInsideCharactersReadsBackWhole_data()
    {
        QTest::addColumn<int>("chunk");
        // Characters in the text take one to four bytes in UTF-8, so these sizes cut them at
        // different places.
        for (const int chunk : {1, 2, 3, 5, 7})
            QTest::addRow("%d-byte pieces", chunk) << chunk;
    }
    void textCutInsideCharactersReadsBackWhole()
    {
        QFETCH(int, chunk);
        OpenLine fixture;
        auto &[pty, control, log] = fixture;

        const QString text = QStringLiteral("Grüße: 5 € · 😀 · 日本語 · ok");
        const QByteArray utf8 = text.toUtf8();
        QString got;
        qsizetype taken = 0;
        for (qsizetype at = 0; at < utf8.size(); at += chunk) {
            pty.write(QByteArrayView(utf8).sliced(at, qMin<qsizetype>(chunk, utf8.size() - at)));
            const qsizetype sent = qMin<qsizetype>(at + chunk, utf8.size());
            // Bytes of an unfinished character stay in the waiting count. In 3-byte pieces the
            // first is "Gr" and half of "ü": the read gives "Gr", so taken is 2 and one byte
            // waits. After the next piece 2 + 4 makes the 6 bytes sent.
            QTRY_COMPARE_WITH_TIMEOUT(taken + waiting(control), sent, arrivalTimeoutMs);
            const QString piece = received(control);
            QVERIFY2(!piece.contains(QChar::ReplacementCharacter), qPrintable(piece));
            // Encoding the piece again tells how many bytes the read took out of the buffer, since
            // its length in characters does not.
            taken += piece.toUtf8().size();
            got += piece;
        }
        QCOMPARE(got, text);
        QCOMPARE(waiting(control), 0);
    }

    void inputLenCountsCharacters_data()
    {
        QTest::addColumn<int>("inputLen");
        QTest::addColumn<QStringList>("reads");
        // The emoji is two UTF-16 units in a QString but counts as one character here, and must
        // not be split. The last read of each row finds the buffer empty and gives an empty
        // string.
        QTest::newRow("one") << 1 << QStringList{"a", "€", "😀", "b", ""};
        QTest::newRow("two") << 2 << QStringList{"a€", "😀b", ""};
        QTest::newRow("all") << 0 << QStringList{"a€😀b", ""};
    }
    void inputLenCountsCharacters()
    {
        QFETCH(int, inputLen);
        QFETCH(QStringList, reads);
        OpenLine fixture({{dispid::InputLen, number(inputLen)}});
        auto &[pty, control, log] = fixture;
        pty.write(QStringLiteral("a€😀b").toUtf8());
        // InputLen counts characters, but the waiting count is in bytes: 1 + 3 + 4 + 1 = 9.
        QTRY_COMPARE_WITH_TIMEOUT(waiting(control), 9, arrivalTimeoutMs);
        QStringList got;
        for (qsizetype i = 0; i < reads.size(); ++i)
            got << received(control);
        QCOMPARE(got, reads);
    }

    void invalidBytesAndNulComeThrough()
    {
        OpenLine fixture;
        auto &[pty, control, log] = fixture;

        // The length is given because the text holds a NUL, at which a plain literal would end.
        pty.write(QByteArrayView("A\xFF\0B\xC3(\xE2\x82", 8));
        QTRY_COMPARE_WITH_TIMEOUT(waiting(control), 8, arrivalTimeoutMs);
        // 0xFF can't occur in UTF-8 and is replaced. 0xC3 announces a second byte that "(" is not,
        // so it is replaced as well and "(" is kept.
        QCOMPARE(received(control),
                 QStringLiteral("A\uFFFD") + QChar(u'\0') + QStringLiteral("B\uFFFD("));
        QCOMPARE(waiting(control), 2); // the start of a character, waiting for its end

        pty.write("\xAC");
        QTRY_COMPARE_WITH_TIMEOUT(waiting(control), 3, arrivalTimeoutMs);
        QCOMPARE(received(control), QStringLiteral("€"));

        // A sequence broken off by another byte: each of its bytes is replaced, and the byte
        // that broke it off arrives intact.
        pty.write("\xE2\x82");
        QTRY_COMPARE_WITH_TIMEOUT(waiting(control), 2, arrivalTimeoutMs);
        // Two bytes wait, yet the read gives nothing: they may still become a character, so they
        // are neither handed out nor replaced.
        QCOMPARE(received(control), QString());
        pty.write("Z");
        QTRY_COMPARE_WITH_TIMEOUT(waiting(control), 3, arrivalTimeoutMs);
        QCOMPARE(received(control), QStringLiteral("\uFFFD\uFFFDZ"));
    }

    void eofCharacterIsReportedWhenAskedFor_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::newRow("on") << true;
        QTest::newRow("off") << false;
    }
    void eofCharacterIsReportedWhenAskedFor()
    {
        QFETCH(bool, enabled);
        OpenLine fixture({{dispid::EOFEnable, Variant::fromBool(enabled)}});
        auto &[pty, control, log] = fixture;

        pty.write("ab");
        QTRY_COMPARE_WITH_TIMEOUT(waiting(control), 2, arrivalTimeoutMs);
        deliverQueued();
        QCOMPARE(log.codes(), QList<qint16>());
        // The literal is split because "c" and "d" are hex digits and would otherwise be read as
        // part of the escape.
        pty.write("\x1A"
                  "cd");
        QTRY_COMPARE_WITH_TIMEOUT(waiting(control), 5, arrivalTimeoutMs);
        deliverQueued();
        // With the default RThreshold no receive event mixes in. The character itself stays in the
        // data in both rows, as the read at the end shows.
        QCOMPARE(log.codes(), enabled ? QList<qint16>{event::EofReceived} : QList<qint16>());
        // Only the arrival that brought it is reported, not later ones.
        pty.write("e");
        QTRY_COMPARE_WITH_TIMEOUT(waiting(control), 6, arrivalTimeoutMs);
        deliverQueued();
        QCOMPARE(log.codes(), enabled ? QList<qint16>{event::EofReceived} : QList<qint16>());
        QCOMPARE(received(control), QStringLiteral("ab\x1A"
                                                   "cde"));
    }

    void sendEventFollowsTheWriteFromTheEventLoop()
    {
        OpenLine fixture;
        auto &[pty, control, log] = fixture;

        control.put(dispid::OutData, Variant(QStringLiteral("hello")));
        // The event must not come from inside put, or the handler would run before the assignment
        // that caused it had returned.
        QCOMPARE(log.codes(), QList<qint16>());
        QCOMPARE(pty.read(5), QByteArray("hello"));
        QTRY_COMPARE_WITH_TIMEOUT(log.codes(), QList<qint16>{event::Send}, arrivalTimeoutMs);
    }

    // A device that answers the moment the bytes reach it, as the demo line does: its reply
    // is read a turn of the loop before QSerialPort says the bytes went out, and the event
    // panel of a form would end on the send although the reply was logged.
    void sendEventComesBeforeTheReceiveEventOfTheReply()
    {
        OpenLine fixture;
        auto &[pty, control, log] = fixture;
        // Declared after the fixture so that it is destroyed first, while the descriptor it
        // answers on is still open.
        const InstantEcho echo(pty.masterFd());
        // The loop's thread is busy for a moment on each turn, as a window's is while it paints,
        // so the reply is in before the loop looks again.
        QTimer busy;
        QObject::connect(&busy, &QTimer::timeout, [] {
            const QDeadlineTimer moment(std::chrono::microseconds(500));
            while (!moment.hasExpired()) {
            }
        });
        // An interval of zero fires on each turn of the loop, so every turn is held up by half a
        // millisecond.
        busy.start(0);
        // The order depends on timing, and a single round could come out right by chance.
        pingRounds(control, log, 50);
    }

    // Events wait while the handler runs a loop of its own (a message box would): data that
    // arrived before a send and its reply after it give the receive event after the send's,
    // so that the handler reads the reply after it was told of the send.
    void receiveEventRaisedAgainGoesAfterASendRaisedMeanwhile()
    {
        OpenLine fixture({{dispid::RThreshold, number(1)}});
        auto &[pty, control, log] = fixture;
        log.onEvent([&](qint16) {
            if (log.codes().size() > 1)
                return;
            // "a" is left unread, so "b" makes two bytes waiting and a second receive event falls
            // due before anything is sent.
            pty.write("b");
            QVERIFY(spinUntil([&] { return waiting(control) == 2; }));
            control.put(dispid::OutData, Variant(QStringLiteral("ping")));
            QCOMPARE(pty.read(4), QByteArray("ping"));
            deliverQueued(); // QSerialPort says the bytes went out
            pty.write("pong");
            // The two unread bytes and the four of "pong" make six. The reply joins the receive
            // event already due, which has to move behind the send event.
            QVERIFY(spinUntil([&] { return waiting(control) == 6; }));
        });

        pty.write("a");
        QTRY_COMPARE_WITH_TIMEOUT(log.codes().size(), 3, arrivalTimeoutMs);
        deliverQueued();
        // Three events, not four: "b" and "pong" share the last one.
        QCOMPARE(log.codes(), (QList<qint16>{event::Receive, event::Send, event::Receive}));
        QCOMPARE(log.deepest(), 1);
        QCOMPARE(received(control), QStringLiteral("abpong"));
    }

    void outDataGoesOutAsUtf8OrAsIs_data()
    {
        QTest::addColumn<Variant>("value");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("text") << Variant(QStringLiteral("€ä\r\n"))
                              << QByteArray("\xE2\x82\xAC\xC3\xA4\r\n");
        // The explicit length of 3 keeps the NUL and the "b" behind it in both the value and the
        // expected bytes.
        QTest::newRow("text with NUL")
            << Variant(QString::fromUtf8("a\0b", 3)) << QByteArray("a\0b", 3);
        // These bytes are not valid UTF-8, so any conversion to text on the way would change them.
        QTest::newRow("bytes") << bytes(QByteArrayView("\x00\xFF\x1A\x80\xC3", 5))
                               << QByteArray("\x00\xFF\x1A\x80\xC3", 5);
    }
    void outDataGoesOutAsUtf8OrAsIs()
    {
        QFETCH(Variant, value);
        QFETCH(QByteArray, line);
        OpenLine fixture;
        auto &[pty, control, log] = fixture;
        control.put(dispid::OutData, value);
        // The mark shows where the value ends. The first row is 7 bytes on the line, so 8 are
        // read, and an added terminator or line end would push the mark out of its place.
        control.put(dispid::OutData, Variant(QStringLiteral("|")));
        QCOMPARE(pty.read(line.size() + 1), line + '|');
    }

    void emptyWriteSendsAndRaisesNothing()
    {
        OpenLine fixture;
        auto &[pty, control, log] = fixture;
        control.put(dispid::OutData, Variant(QString()));
        control.put(dispid::OutData, bytes(QByteArrayView()));
        deliverQueued();
        QCOMPARE(log.codes(), QList<qint16>());
        // A real write after the two empty ones shows that they left nothing behind: "z" is the
        // first byte on the line, and its send event stays the only one.
        control.put(dispid::OutData, Variant(QStringLiteral("z")));
        QCOMPARE(pty.read(1), QByteArray("z"));
        QTRY_COMPARE_WITH_TIMEOUT(log.codes(), QList<qint16>{event::Send}, arrivalTimeoutMs);
        deliverQueued();
        QCOMPARE(log.codes(), QList<qint16>{event::Send});
    }

    void writingWhileClosedIsAnError()
    {
        // No device is involved: the message names just the port number, whereas the one for a
        // lost device below also carries its path.
        CommControl control;
        control.put(dispid::CommPort, number(2));
        QCOMPARE(errorOf([&] { control.put(dispid::OutData, Variant(QStringLiteral("x"))); }),
                 QStringLiteral("Cannot send on COM2: the port is not open"));
    }

    void writeBeyondTheFreeRoomIsRefusedWhole()
    {
        OpenLine fixture({{dispid::OutBufferSize, number(8)}});
        auto &[pty, control, log] = fixture;

        sendOnlyWhatFitsInEight(control);
        // A failed check inside the helper returns from the helper alone, so the test has to stop
        // itself here.
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(pty.read(8), QByteArray("12345678"));
        deliverQueued();
        // Looked for after the loop has run, when a refused write that had been kept in part would
        // have gone out.
        QCOMPARE(pty.readAvailable(), QByteArray());
    }

    void disconnectedDeviceIsReleasedAndReported()
    {
        // Held by pointer because the test replaces the pair later while the same control lives
        // on.
        auto pty = std::make_unique<PtyPair>();
        QVERIFY(pty->isValid());
        // The path is kept now because the error message after the loss is expected to name it.
        const QString device = pty->slavePath();
        CommControl control;
        EventLog log(control);
        openPort(control, *pty);
        pty->write("kept");
        QTRY_COMPARE_WITH_TIMEOUT(waiting(control), 4, arrivalTimeoutMs);

        SpinWatch watch;
        pty->disconnect();
        QTRY_VERIFY_WITH_TIMEOUT(log.count(event::DeviceDisconnected) == 1, arrivalTimeoutMs);
        // Qt left alone reports the lost device on every turn of the loop, at full CPU.
        const QString spun = watch.spinning(1000);
        QVERIFY2(spun.isEmpty(), qPrintable(spun));
        // Still one after a second of running the loop, so the loss is reported once and not
        // repeatedly.
        QCOMPARE(log.count(event::DeviceDisconnected), 1);

        // Losing the device does not close the port: PortOpen stays true and data received earlier
        // can still be read, while sending fails with a message of its own.
        QCOMPARE(control.get(dispid::PortOpen), Variant::fromBool(true));
        QCOMPARE(waiting(control), 4);
        QCOMPARE(received(control), QStringLiteral("kept"));
        QCOMPARE(errorOf([&] { control.put(dispid::OutData, Variant(QStringLiteral("x"))); }),
                 QStringLiteral("Cannot send on COM2 (%1): the device was disconnected; it will be "
                                "opened again when it returns")
                     .arg(device));

        // Closing has to work without the device, and the same control must then open a new one
        // and both receive and send on it.
        control.put(dispid::PortOpen, Variant::fromBool(false));
        QCOMPARE(control.get(dispid::PortOpen), Variant::fromBool(false));

        pty.reset();
        pty = std::make_unique<PtyPair>();
        QVERIFY(pty->isValid());
        openPort(control, *pty);
        pty->write("again");
        QTRY_COMPARE_WITH_TIMEOUT(waiting(control), 5, arrivalTimeoutMs);
        QCOMPARE(received(control), QStringLiteral("again"));
        control.put(dispid::OutData, Variant(QStringLiteral("back")));
        QCOMPARE(pty->read(4), QByteArray("back"));
    }

    void eventWaitingForTheLoopGoesWithTheControl()
    {
        PtyPair pty;
        QVERIFY(pty.isValid());
        auto control = std::make_unique<CommControl>();
        openPort(*control, pty);
        int calls = 0;
        control->advise([&](automation::DispId) { ++calls; });
        pty.write("hello");
        QTRY_COMPARE_WITH_TIMEOUT(waiting(*control), 5, arrivalTimeoutMs);

        // Raised here, delivered only from the event loop: the control goes before that.
        control->put(dispid::RThreshold, number(1));
        // The event is queued at this point. Were it not dropped with the control, delivering it
        // below would reach a destroyed object.
        control.reset();
        deliverQueued();
        QCOMPARE(calls, 0);

        CommControl next;
        // Opening the same device again shows that the destroyed control had let go of it.
        openPort(next, pty);
        QCOMPARE(next.get(dispid::PortOpen), Variant::fromBool(true));
    }

    void handlerMayDestroyTheControl()
    {
        PtyPair pty;
        QVERIFY(pty.isValid());
        auto control = std::make_unique<CommControl>();
        control->put(dispid::RThreshold, number(1));
        openPort(*control, pty);
        int calls = 0;
        control->advise([&](automation::DispId) {
            // Counted before the reset because destroying the control may destroy this handler and
            // its captures with it.
            ++calls;
            // The control goes while its own call into the handler is still running, so after the
            // handler returns it must not touch any of its members.
            control.reset();
        });
        pty.write("bye");
        QTRY_VERIFY_WITH_TIMEOUT(!control, arrivalTimeoutMs);
        // Gives a second event, or a late access to the destroyed control, the chance to show.
        deliverQueued();
        QCOMPARE(calls, 1);

        CommControl next;
        openPort(next, pty);
        QCOMPARE(next.get(dispid::PortOpen), Variant::fromBool(true));
    }
};

// Provides an event loop without a window system. The moc output is included below because the
// class with Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestCommControlIo)
#include "tst_commcontrol_io.moc"
