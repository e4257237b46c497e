// SPDX-License-Identifier: GPL-3.0-or-later
// Closing loses nothing that was accepted: what was written goes out before the port closes,
// for at most the time it needs at the line's speed and a margin. A far end that takes
// nothing meanwhile costs the bytes, and they are counted on stderr.
#include "ControlCalls.h"
#include "PtyPair.h"
#include "Waiting.h"
#include "serial/CommConstants.h"
#include "serial/control/CommControl.h"
#include "serial/line/Line.h"

#include <QRegularExpression>
#include <QTest>

#include <cmath>
#include <memory>

using automation::Variant;
using serial::CommControl;
namespace dispid = serial::dispid;

// Drives a CommControl against a pseudo-terminal pair and compares what the far end reads with
// what was put into OutData. Two tests end the session right after sending, either through
// PortOpen or by destroying the control: one with a far end that reads, one with a stalled far
// end, where the warning's byte count and wait are checked too. The third needs no device and
// checks the time limit from closeBound alone. Each test takes its rows from the _data method of
// the same name.
Q_DECLARE_METATYPE(automation::Variant)

class TestCloseFlush : public QObject {
    Q_OBJECT

private slots:
    // Runs before every data row, because Qt drops these patterns when a test function ends. A
    // message announced with ignoreMessage is consumed first, so the stalled test can still expect
    // this warning.
    void init()
    {
        // Nothing is discarded unless a test says so.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("could not be sent")));
    }

    void sendsFollowedAtOnceByACloseArriveWhole_data()
    {
        QTest::addColumn<QList<Variant>>("sends");
        QTest::addColumn<bool>("destroy"); // the control goes with the window, port open
        const QList<Variant> text{Variant(QStringLiteral("hello, far end"))};
        const QList<Variant> block{bytes(QByteArray("block") + QByteArray(15, ' '))};
        QList<Variant> ten;
        for (int i = 0; i < 10; ++i)
            ten.append(Variant(QStringLiteral("message %1\r\n").arg(i)));
        // 1024 is also the OutBufferSize the test sets, so change the two together.
        const QList<Variant> full{Variant(QString::fromLatin1(numberedBytes(1024)))};
        QTest::newRow("text, then close") << text << false;
        QTest::newRow("a 20-byte block, then close") << block << false;
        QTest::newRow("ten sends, then close") << ten << false;
        QTest::newRow("a full transmit buffer, then close") << full << false;
        QTest::newRow("text, then the control is destroyed") << text << true;
        QTest::newRow("ten sends, then the control is destroyed") << ten << true;
    }
    void sendsFollowedAtOnceByACloseArriveWhole()
    {
        QFETCH(QList<Variant>, sends);
        QFETCH(bool, destroy);
        PtyPair pty;
        QVERIFY(pty.isValid());
        // Held by pointer so that a row can destroy it midway; declared after pty, so the far end
        // outlives it.
        auto control = std::make_unique<CommControl>();
        control->put(dispid::OutBufferSize, number(1024));
        openPort(*control, pty);

        QByteArray expected;
        for (const Variant &send : sends) {
            // Text is expected as UTF-8 and a byte block unchanged, joined in the order sent.
            control->put(dispid::OutData, send);
            expected += send.type() == Variant::Type::Text ? send.toText().toUtf8()
                                                           : send.toByteArray().bytes();
        }
        // No turn of the event loop in between, as when the two clicks come together.
        if (destroy)
            control.reset();
        else
            control->put(dispid::PortOpen, Variant::fromBool(false));
        QCOMPARE(pty.read(expected.size()), expected);
        deliverQueued();
        // The read above asks for just the expected length, so surplus or repeated bytes would
        // only show here.
        QCOMPARE(pty.readAvailable(), QByteArray());
    }

    void stalledFarEndCostsOnlyWhatCouldNotGo_data()
    {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<int>("bitsPerByte");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("destroy");
        QTest::newRow("1000 bytes at 9600 baud") << "9600,N,8,1" << 10 << 1000 << false;
        QTest::newRow("1000 bytes at 19200 baud, then destroyed")
            << "19200,N,8,1" << 10 << 1000 << true;
        QTest::newRow("one byte at 9600 baud") << "9600,N,8,1" << 10 << 1 << false;
    }
    void stalledFarEndCostsOnlyWhatCouldNotGo()
    {
        QFETCH(QString, settings);
        QFETCH(int, bitsPerByte);
        QFETCH(int, count);
        QFETCH(bool, destroy);
        PtyPair pty;
        QVERIFY(pty.isValid());
        auto control = std::make_unique<CommControl>();
        control->put(dispid::OutBufferSize, number(1024));
        control->put(dispid::Settings, Variant(settings));
        openPort(*control, pty);
        // Reading this back before the stall shows that the line works and leaves nothing earlier
        // to be counted among the discarded bytes.
        control->put(dispid::OutData, Variant(QStringLiteral("taken")));
        QCOMPARE(pty.read(5), QByteArray("taken"));

        pty.stall(true);
        control->put(dispid::OutData, bytes(numberedBytes(count)));
        const int baud = settings.section(',', 0, 0).toInt();
        // Worked out here without closeBound, so the two check each other. 1000 bytes of 10 bits
        // at 9600 baud take 1041.67 ms, rounded up to 1042, plus the margin; one byte takes 1.04
        // ms, rounded up to 2.
        const qint64 boundMs = qint64(std::ceil(double(count) * bitsPerByte * 1000 / baud)) +
                               serial::closeDrainMargin.count();
        // Must be registered before the close. The text has to match exactly, and the test fails
        // if the message never comes.
        QTest::ignoreMessage(
            QtWarningMsg,
            qPrintable(QStringLiteral("COM2 (%1): %2 bytes could not be sent before "
                                      "closing (the device took no more within %3 ms) and "
                                      "were discarded")
                           .arg(pty.slavePath())
                           .arg(count)
                           .arg(boundMs)));
        if (destroy)
            control.reset();
        else
            control->put(dispid::PortOpen, Variant::fromBool(false));

        // Discarded, not sent late.
        pty.stall(false);
        deliverQueued();
        QCOMPARE(pty.readAvailable(), QByteArray());
        if (!control)
            return;
        QCOMPARE(control->get(dispid::PortOpen), Variant::fromBool(false));
        // The first five bytes after reopening must be the new ones, so nothing discarded may leak
        // into the next session.
        openPort(*control, pty);
        control->put(dispid::OutData, Variant(QStringLiteral("again")));
        QCOMPARE(pty.read(5), QByteArray("again"));
    }

    // The bound a close waits within, for a device and a line elsewhere alike, counts every
    // bit of a character's frame at the line's speed.
    void boundCountsEveryBitOfTheFrame_data()
    {
        // A frame is one start bit, the data bits, a parity bit unless it is N, and the stop bits.
        // 7E2 gives 1 + 7 + 1 + 2 = 11, so 120 bytes at 1200 baud take 1100 ms.
        QTest::addColumn<QString>("settings");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<qint64>("lineMs");
        QTest::newRow("8N1: 10 bits") << "9600,N,8,1" << qint64(960) << qint64(1000);
        QTest::newRow("7E2: 11 bits") << "1200,E,7,2" << qint64(120) << qint64(1100);
        QTest::newRow("8M1: 11 bits") << "110,M,8,1" << qint64(10) << qint64(1000);
        QTest::newRow("5N1: 7 bits") << "300,N,5,1" << qint64(300) << qint64(7000);
        QTest::newRow("a part of a millisecond is a whole one")
            << "115200,N,8,1" << qint64(1) << qint64(1);
        // With no bytes the limit is the margin alone.
        QTest::newRow("nothing waiting") << "9600,N,8,1" << qint64(0) << qint64(0);
    }
    void boundCountsEveryBitOfTheFrame()
    {
        QFETCH(QString, settings);
        QFETCH(qint64, bytes);
        QFETCH(qint64, lineMs);
        const auto bound = serial::closeBound(bytes, serial::LineSettings::parse(settings));
        QCOMPARE(bound.count(), lineMs + serial::closeDrainMargin.count());
    }
};

QTEST_GUILESS_MAIN(TestCloseFlush)
#include "tst_closeflush.moc"
