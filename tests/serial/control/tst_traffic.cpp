// SPDX-License-Identifier: GPL-3.0-or-later
// What the control tells the program's traffic: each write, and each read of InData with the
// bytes it took and when the first of them came, on a real pseudo-terminal.
#include "ControlCalls.h"
#include "PtyPair.h"
#include "serial/control/CommControl.h"
#include "serial/control/Traffic.h"

#include <QTest>

#include <chrono>
#include <thread>

using serial::CommControl;
using serial::Traffic;
using serial::TrafficTime;
namespace dispid = serial::dispid;
using Clock = std::chrono::steady_clock;

namespace {

struct Taken {
    QByteArray bytes;
    QString text;
    Clock::time_point firstArrived;
};

// A control on a fresh pseudo-terminal pair, telling a traffic whose reports are kept.
struct TrafficLine {
    TrafficLine()
    {
        if (!pty.isValid())
            throw std::runtime_error("cannot make a pseudo-terminal pair");
        QObject::connect(&traffic, &Traffic::taken,
                         [this](const QByteArray &bytes, const QString &text, TrafficTime at) {
                             taken.append({bytes, text, at.steady});
                         });
        QObject::connect(&traffic, &Traffic::sent,
                         [this](const QByteArray &bytes, TrafficTime) { sent.append(bytes); });
        openPort(control, pty);
    }

    // The far end writes `bytes`, and the control has them once they are waiting in full:
    // `total` bytes in all. The time just before the write.
    Clock::time_point arrive(QByteArrayView bytes, int total)
    {
        const Clock::time_point before = Clock::now();
        pty.write(bytes);
        [&] { QTRY_COMPARE_WITH_TIMEOUT(waiting(control), total, arrivalTimeoutMs); }();
        return before;
    }

    PtyPair pty;
    Traffic traffic;
    CommControl control{nullptr, &traffic};
    QList<Taken> taken;
    QList<QByteArray> sent;
};

// Long enough for two arrivals to be told apart on any clock.
void letTimePass()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

} // namespace

class TestTraffic : public QObject {
    Q_OBJECT

private slots:
    // A read stamped with its last bytes' time instead of its first's shows a reply later
    // than it came.
    void aReadIsStampedWithItsFirstByte()
    {
        TrafficLine line;
        const Clock::time_point first = line.arrive("AB", 2);
        letTimePass();
        const Clock::time_point second = line.arrive(QByteArray("\0\xff", 2), 4);
        QCOMPARE(received(line.control), QString(QStringLiteral("AB") + QChar(0) + QChar(0xFFFD)));
        QCOMPARE(line.taken.size(), 1);
        QCOMPARE(line.taken[0].bytes, QByteArray("AB\0\xff", 4));
        QVERIFY(line.taken[0].firstArrived >= first);
        QVERIFY(line.taken[0].firstArrived < second);
    }

    // A character cut across two arrivals is read whole by the second read, with the bytes
    // and time of its first part.
    void aCharacterCutAcrossArrivalsGoesWithTheLaterRead()
    {
        TrafficLine line;
        line.arrive("x\xe4\xb8", 3);
        QCOMPARE(received(line.control), QStringLiteral("x"));
        letTimePass();
        const Clock::time_point second = line.arrive("\xad", 3);
        QCOMPARE(received(line.control), QStringLiteral("\u4e2d"));
        QCOMPARE(line.taken.size(), 2);
        QCOMPARE(line.taken[0].bytes, QByteArray("x"));
        QCOMPARE(line.taken[1].bytes, QByteArray("\xe4\xb8\xad"));
        QCOMPARE(line.taken[1].text, QStringLiteral("\u4e2d"));
        QCOMPARE(line.taken[1].firstArrived, line.taken[0].firstArrived);
        QVERIFY(line.taken[1].firstArrived < second);
    }

    // InputLen takes part of what came together: the rest keeps the same time.
    void aPartReadLeavesTheRestItsTime()
    {
        TrafficLine line;
        line.arrive("abcd", 4);
        line.control.put(dispid::InputLen, number(3));
        QCOMPARE(received(line.control), QStringLiteral("abc"));
        letTimePass();
        const Clock::time_point later = line.arrive("ef", 3);
        line.control.put(dispid::InputLen, number(0));
        QCOMPARE(received(line.control), QStringLiteral("def"));
        QCOMPARE(line.taken.size(), 2);
        QCOMPARE(line.taken[1].bytes, QByteArray("def"));
        QCOMPARE(line.taken[1].firstArrived, line.taken[0].firstArrived);
        QVERIFY(line.taken[1].firstArrived < later);
    }

    // Emptied bytes take their times with them.
    void emptyingTheBufferDropsItsTimes()
    {
        TrafficLine line;
        line.arrive("old", 3);
        line.control.put(dispid::InBufferCount, number(0));
        letTimePass();
        const Clock::time_point later = line.arrive("new", 3);
        QCOMPARE(received(line.control), QStringLiteral("new"));
        QCOMPARE(line.taken.size(), 1);
        QVERIFY(line.taken[0].firstArrived >= later);
    }

    void anEmptyReadIsNotTold()
    {
        TrafficLine line;
        QCOMPARE(received(line.control), QString());
        QVERIFY(line.taken.isEmpty());
    }

    void writesAreTold()
    {
        TrafficLine line;
        line.control.put(dispid::OutData, automation::Variant(QStringLiteral("hi")));
        line.control.put(dispid::OutData, bytes("\x01\x02"));
        QCOMPARE(line.sent, (QList<QByteArray>{"hi", "\x01\x02"}));
        QCOMPARE(line.pty.read(4), QByteArray("hi\x01\x02"));
    }
};

QTEST_GUILESS_MAIN(TestTraffic)
#include "tst_traffic.moc"
