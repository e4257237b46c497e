// SPDX-License-Identifier: GPL-3.0-or-later
// Modem lines on a simulated modem device (the fake is preloaded): each change is its event,
// in the order CTS, DSR, CD, ring; nothing runs while the lines are still; closing, destroying
// and disconnection end the watch; a driver that cannot wait is sampled instead.
#include "Asleep.h"
#include "ControlCalls.h"
#include "FakeModem.h"
#include "LineChanges.h"
#include "ModemThreads.h"
#include "PtyPair.h"
#include "Waiting.h"
#include "serial/CommConstants.h"
#include "serial/control/CommControl.h"

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <unistd.h>

using automation::Variant;
using serial::CommControl;
namespace dispid = serial::dispid;
namespace event = serial::event;

namespace {

constexpr int farLines = TIOCM_CTS | TIOCM_DSR | TIOCM_CD | TIOCM_RI;

// The far end's lines become exactly `lines`, in one step.
void setTo(FakeModem &modem, int lines)
{
    modem.setLines(lines, farLines & ~lines);
}

// A simulated modem device on COM2, with the control open on it and its watch begun.
struct ModemLine {
    explicit ModemLine(int lacks = FakeModem::LacksNothing, int linesBefore = 0)
        : modem(pty.slavePath(), lacks)
    {
        setTo(modem, linesBefore);
    }
    PtyPair pty;
    FakeModem modem;
    CommControl control;
    EventLog log{control};
};

// How many warnings containing `text` were given while it lives. Every message still goes on
// to the handler that was there before, the test's own, which checks the expected and the
// forbidden ones.
class WarningCount {
public:
    explicit WarningCount(QString text)
    {
        s_text = std::move(text);
        s_count = 0;
        s_previous = qInstallMessageHandler(&WarningCount::handle);
    }
    ~WarningCount() { qInstallMessageHandler(s_previous); }
    WarningCount(const WarningCount &) = delete;
    WarningCount &operator=(const WarningCount &) = delete;

    int count() const { return s_count; }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (type == QtWarningMsg && message.contains(s_text))
            ++s_count;
        s_previous(type, context, message);
    }

    static inline QString s_text;
    static inline int s_count = 0;
    static inline QtMessageHandler s_previous = nullptr;
};

} // namespace

class TestModemLines : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(FakeModem::preloaded(), qPrintable(FakeModem::howToPreload())); }

    void eachLineChangeIsItsEvent_data() { addLineChangeRows(); }
    void eachLineChangeIsItsEvent()
    {
        QFETCH(int, before);
        QFETCH(int, after);
        QFETCH(qint16, code);
        ModemLine line(FakeModem::LacksNothing, before);
        QVERIFY2(line.modem.isValid(), qPrintable(line.modem.error()));
        openPort(line.control, line.pty);
        QVERIFY(line.modem.waitUntilWaiting(1));

        setTo(line.modem, after);
        QTRY_COMPARE_WITH_TIMEOUT(line.log.codes(), QList<qint16>{code}, arrivalTimeoutMs);
        // One change, one wake, one event: the watch has gone back to sleep.
        QVERIFY(line.modem.waitUntilWaiting(2));
        deliverQueued();
        QCOMPARE(line.log.codes(), QList<qint16>{code});
    }

    void ringIsOneEventAsItEnds()
    {
        ModemLine line;
        QVERIFY2(line.modem.isValid(), qPrintable(line.modem.error()));
        openPort(line.control, line.pty);
        QVERIFY(line.modem.waitUntilWaiting(1));

        line.modem.raise(TIOCM_RI);
        // The device looked, and found no finished ring to report.
        QTRY_VERIFY_WITH_TIMEOUT(line.modem.waitWakeups() >= 1, arrivalTimeoutMs);
        deliverQueued();
        QCOMPARE(line.log.codes(), QList<qint16>());
        QCOMPARE(line.modem.waitCalls(), 1u);

        line.modem.lower(TIOCM_RI);
        QTRY_COMPARE_WITH_TIMEOUT(line.log.codes(), QList<qint16>{event::Ring}, arrivalTimeoutMs);
        QVERIFY(line.modem.waitUntilWaiting(2));
        deliverQueued();
        QCOMPARE(line.log.codes(), QList<qint16>{event::Ring});
    }

    void changesInOneWakeAreEveryEventInOrder()
    {
        ModemLine line(FakeModem::LacksNothing, TIOCM_RI);
        QVERIFY2(line.modem.isValid(), qPrintable(line.modem.error()));
        openPort(line.control, line.pty);
        QVERIFY(line.modem.waitUntilWaiting(1));

        setTo(line.modem, TIOCM_CTS | TIOCM_DSR | TIOCM_CD); // and the ring ends
        QTRY_COMPARE_WITH_TIMEOUT(line.log.codes().size(), 4, arrivalTimeoutMs);
        QCOMPARE(line.log.codes(), (QList<qint16>{event::CtsChanged, event::DsrChanged,
                                                  event::CdChanged, event::Ring}));
        QCOMPARE(line.log.deepest(), 1);
        QVERIFY(line.modem.waitUntilWaiting(2));
        deliverQueued();
        QCOMPARE(line.log.codes().size(), 4);
    }

    // Changes that come faster than the watch looks, seen at once: the counters tell how many
    // there were, and each is its event, those of one line in a row, the lines in the order
    // CTS, DSR, CD, ring.
    void changesBetweenTwoLooksAreEachAnEvent_data()
    {
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("times");
        QTest::addColumn<QList<qint16>>("codes");
        QTest::newRow("CTS up and down") << TIOCM_CTS << 2 << QList<qint16>(2, event::CtsChanged);
        QTest::newRow("two rings") << TIOCM_RI << 4 << QList<qint16>(2, event::Ring);
        QTest::newRow("CTS, DSR and CD thrice")
            << (TIOCM_CTS | TIOCM_DSR | TIOCM_CD) << 3
            << (QList<qint16>(3, event::CtsChanged) + QList<qint16>(3, event::DsrChanged) +
                QList<qint16>(3, event::CdChanged));
        QTest::newRow("DSR and three rings")
            << (TIOCM_DSR | TIOCM_RI) << 6
            << (QList<qint16>(6, event::DsrChanged) + QList<qint16>(3, event::Ring));
    }
    void changesBetweenTwoLooksAreEachAnEvent()
    {
        QFETCH(int, lines);
        QFETCH(int, times);
        QFETCH(QList<qint16>, codes);
        ModemLine line;
        QVERIFY2(line.modem.isValid(), qPrintable(line.modem.error()));
        openPort(line.control, line.pty);
        QVERIFY(line.modem.waitUntilWaiting(1));

        line.modem.toggle(lines, times);
        QTRY_COMPARE_WITH_TIMEOUT(line.log.codes().size(), codes.size(), arrivalTimeoutMs);
        QCOMPARE(line.log.codes(), codes);
        // One wake: the watch has gone back to sleep, and nothing more comes.
        QVERIFY(line.modem.waitUntilWaiting(2));
        deliverQueued();
        QCOMPARE(line.log.codes(), codes);
        QCOMPARE(line.log.deepest(), 1);
    }

    // A line that moves every millisecond: however the wakes fall, every change is an event.
    void changesAMillisecondApartAreEachAnEvent()
    {
        ModemLine line;
        QVERIFY2(line.modem.isValid(), qPrintable(line.modem.error()));
        openPort(line.control, line.pty);
        QVERIFY(line.modem.waitUntilWaiting(1));

        for (int i = 0; i < 10; ++i) {
            line.modem.toggle(TIOCM_CTS, 1);
            usleep(1000);
        }
        QTRY_COMPARE_WITH_TIMEOUT(line.log.count(event::CtsChanged), 10, arrivalTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(line.modem.waitersBlocked(), 1, arrivalTimeoutMs);
        deliverQueued();
        QCOMPARE(line.log.codes(), QList<qint16>(10, event::CtsChanged));
    }

    // Changes that come while the handler runs a loop of its own (a message box would) wait
    // for it to return, each in its place, those of one line kept apart by another's.
    void changesWhileTheHandlerRunsComeAfterItInTheirOrder()
    {
        ModemLine line;
        QVERIFY2(line.modem.isValid(), qPrintable(line.modem.error()));
        openPort(line.control, line.pty);
        QVERIFY(line.modem.waitUntilWaiting(1));
        // The watch waits again after the change before, sees this one and waits again, and the
        // control has raised its events.
        quint32 wakes = 2;
        const auto change = [&](int lines, int times) {
            QVERIFY(line.modem.waitUntilWaiting(wakes));
            line.modem.toggle(lines, times);
            QVERIFY(line.modem.waitUntilWaiting(++wakes));
            deliverQueued();
        };
        line.log.onEvent([&](qint16) {
            if (line.log.codes().size() > 1)
                return;
            change(TIOCM_CTS, 1);
            change(TIOCM_DSR, 1);
            change(TIOCM_CTS, 2);
            change(TIOCM_RI | TIOCM_CTS, 2);
        });

        line.modem.toggle(TIOCM_CD, 1);
        const QList<qint16> codes = {event::CdChanged,  event::CtsChanged, event::DsrChanged,
                                     event::CtsChanged, event::CtsChanged, event::CtsChanged,
                                     event::CtsChanged, event::Ring};
        QTRY_COMPARE_WITH_TIMEOUT(line.log.codes().size(), codes.size(), arrivalTimeoutMs);
        QCOMPARE(line.log.codes(), codes);
        QCOMPARE(line.log.deepest(), 1);
    }

    // Two lines that keep moving while the handler does not return: the events waiting for it
    // are held to a bound, and every change still comes.
    void changesBeyondTheWaitingBoundAreStillCounted()
    {
        ModemLine line;
        QVERIFY2(line.modem.isValid(), qPrintable(line.modem.error()));
        openPort(line.control, line.pty);
        QVERIFY(line.modem.waitUntilWaiting(1));
        // Each wake raises one event of each line, after one of the other: more than the bound
        // of events kept apart.
        const int wakes = int(serial::pendingEventLimit);
        line.log.onEvent([&](qint16) {
            if (line.log.codes().size() > 1)
                return;
            for (int i = 0; i < wakes; ++i) {
                QVERIFY(line.modem.waitUntilWaiting(quint32(i) + 2));
                line.modem.toggle(TIOCM_CTS | TIOCM_DSR, 1);
                QVERIFY(line.modem.waitUntilWaiting(quint32(i) + 3));
                deliverQueued();
            }
        });

        line.modem.toggle(TIOCM_CD, 1);
        QTRY_COMPARE_WITH_TIMEOUT(line.log.codes().size(), 1 + 2 * wakes, arrivalTimeoutMs);
        QCOMPARE(line.log.count(event::CtsChanged), wakes);
        QCOMPARE(line.log.count(event::DsrChanged), wakes);
        // Up to the bound, each in its place.
        const qsizetype kept = serial::pendingEventLimit - 2;
        QList<qint16> alternating;
        for (qsizetype i = 0; i < kept / 2; ++i)
            alternating << event::CtsChanged << event::DsrChanged;
        QCOMPARE(line.log.codes().mid(1, kept), alternating);
    }

    // A change in the instant after the watch read the counters, before it waits again: the
    // kernel's wait starts from the counters as they are when it is entered, so only a second
    // reading sees it.
    void changeRightAfterTheCountersWereReadIsReported_data()
    {
        QTest::addColumn<int>("before"); // the far end's lines at the open
        QTest::addColumn<int>("wake");   // the change that wakes the watch; -1: the open's reading
        QTest::addColumn<int>("then");   // the lines right after the reading that follows
        QTest::addColumn<QList<qint16>>("codes");
        QTest::newRow("at the open: CTS")
            << 0 << -1 << TIOCM_CTS << QList<qint16>{event::CtsChanged};
        QTest::newRow("at the open: a ring ends")
            << TIOCM_RI << -1 << 0 << QList<qint16>{event::Ring};
        QTest::newRow("CTS, then DSR") << 0 << TIOCM_CTS << (TIOCM_CTS | TIOCM_DSR)
                                       << QList<qint16>{event::CtsChanged, event::DsrChanged};
        QTest::newRow("a ring, then CTS")
            << TIOCM_RI << 0 << TIOCM_CTS << QList<qint16>{event::CtsChanged, event::Ring};
        QTest::newRow("CD, then a ring ends") << TIOCM_RI << (TIOCM_RI | TIOCM_CD) << TIOCM_CD
                                              << QList<qint16>{event::CdChanged, event::Ring};
    }
    void changeRightAfterTheCountersWereReadIsReported()
    {
        QFETCH(int, before);
        QFETCH(int, wake);
        QFETCH(int, then);
        QFETCH(QList<qint16>, codes);
        ModemLine line(FakeModem::LacksNothing, before);
        QVERIFY2(line.modem.isValid(), qPrintable(line.modem.error()));
        const auto changeAfterNextReading = [&] {
            line.modem.setLinesAfterNextCount(then, farLines & ~then);
        };
        if (wake < 0)
            changeAfterNextReading();
        openPort(line.control, line.pty);
        QVERIFY(line.modem.waitUntilWaiting(1));
        if (wake >= 0) {
            changeAfterNextReading();
            setTo(line.modem, wake);
        }

        // Events in one report come in a fixed order, those of two reports as they came.
        const auto sortedCodes = [&line] {
            QList<qint16> sorted = line.log.codes();
            std::sort(sorted.begin(), sorted.end());
            return sorted;
        };
        std::sort(codes.begin(), codes.end());
        QTRY_COMPARE_WITH_TIMEOUT(sortedCodes(), codes, arrivalTimeoutMs);
        QCOMPARE(line.modem.lines() & farLines, then);
        QVERIFY(line.modem.waitUntilWaiting(wake < 0 ? 1 : 2));
        deliverQueued();
        QCOMPARE(sortedCodes(), codes);
    }

    void idleWakesNoThread()
    {
        ModemLine line;
        QVERIFY2(line.modem.isValid(), qPrintable(line.modem.error()));
        openPort(line.control, line.pty);
        QVERIFY(line.modem.waitUntilWaiting(1));
        const QList<pid_t> watchers = modemLineThreads();
        QCOMPARE(watchers.size(), 1);
        QVERIFY(waitUntilAsleep(watchers[0]));
        const long switches = contextSwitches(watchers[0]);
        deliverQueued(); // what the open left on the loop is not part of the stretch

        // An idle stretch, with the window's thread asleep in its event loop: it wakes only
        // for the timer that ends the stretch.
        int wakeUps = 0;
        QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
        const auto counting =
            connect(dispatcher, &QAbstractEventDispatcher::awake, this, [&wakeUps] { ++wakeUps; });
        QEventLoop idle;
        QTimer::singleShot(500, &idle, &QEventLoop::quit);
        idle.exec();
        disconnect(counting);

        QCOMPARE(wakeUps, 1);
        QCOMPARE(contextSwitches(watchers[0]), switches);
        QCOMPARE(line.modem.waitCalls(), 1u);
        QCOMPARE(line.modem.waitWakeups(), 0u);
        QCOMPARE(line.modem.waitersBlocked(), 1);
        QCOMPARE(line.log.codes(), QList<qint16>());
    }

    void endingTheWatchWhileItWaitsEndsItsThread_data() { addWatchEndingRows(); }
    void endingTheWatchWhileItWaitsEndsItsThread()
    {
        QFETCH(QString, how);
        PtyPair pty;
        FakeModem modem(pty.slavePath());
        QVERIFY2(modem.isValid(), qPrintable(modem.error()));
        auto control = std::make_unique<CommControl>();
        EventLog log(*control);
        openPort(*control, pty);
        QVERIFY(modem.waitUntilWaiting(1));
        QCOMPARE(modemLineThreads().size(), 1);

        if (how == "close")
            control->put(dispid::PortOpen, Variant::fromBool(false));
        else if (how == "destroy")
            control.reset();
        else
            control->initNew();
        QCOMPARE(modemLineThreads(), QList<pid_t>());
        QCOMPARE(modem.waitersBlocked(), 0);

        modem.raise(TIOCM_CTS);
        deliverQueued();
        QCOMPARE(log.codes(), QList<qint16>());
        if (!control)
            return;
        // The device is free again, and a new watch starts from the lines as they are now.
        openPort(*control, pty);
        QVERIFY(modem.waitUntilWaiting(2));
        modem.lower(TIOCM_CTS);
        QTRY_COMPARE_WITH_TIMEOUT(log.codes(), QList<qint16>{event::CtsChanged}, arrivalTimeoutMs);
    }

    void disconnectionDuringTheWaitIsADisconnection()
    {
        ModemLine line;
        QVERIFY2(line.modem.isValid(), qPrintable(line.modem.error()));
        const QString device = line.pty.slavePath();
        openPort(line.control, line.pty);
        QVERIFY(line.modem.waitUntilWaiting(1));

        line.pty.disconnect();
        QTRY_COMPARE_WITH_TIMEOUT(line.log.codes(), QList<qint16>{event::DeviceDisconnected},
                                  arrivalTimeoutMs);
        QCOMPARE(modemLineThreads(), QList<pid_t>());
        QCOMPARE(line.control.get(dispid::PortOpen), Variant::fromBool(true));
        QCOMPARE(
            errorOf([&] { line.control.put(dispid::OutData, Variant(QStringLiteral("x"))); }),
            QStringLiteral("Cannot send on COM2 (%1): the device was disconnected and will not "
                           "come back by itself (a pseudo-terminal that went is never the "
                           "same device again); close the port and open it again")
                .arg(device));
        deliverQueued();
        QCOMPARE(line.log.codes(), QList<qint16>{event::DeviceDisconnected});
        line.control.put(dispid::PortOpen, Variant::fromBool(false));
        QCOMPARE(line.control.get(dispid::PortOpen), Variant::fromBool(false));
    }

    void driverThatCannotWaitIsSampled_data()
    {
        QTest::addColumn<int>("lacks");
        QTest::addColumn<QString>("call");
        QTest::newRow("no TIOCMIWAIT") << int(FakeModem::LacksWait) << "TIOCMIWAIT";
        QTest::newRow("no TIOCGICOUNT") << int(FakeModem::LacksCount) << "TIOCGICOUNT";
        QTest::newRow("neither") << int(FakeModem::LacksWait | FakeModem::LacksCount)
                                 << "TIOCGICOUNT";
    }
    void driverThatCannotWaitIsSampled()
    {
        QFETCH(int, lacks);
        QFETCH(QString, call);
        ModemLine line(lacks);
        QVERIFY2(line.modem.isValid(), qPrintable(line.modem.error()));
        // Said once, and only once.
        QTest::ignoreMessage(
            QtWarningMsg,
            QRegularExpression(
                QStringLiteral("^COM2 \\(%1\\): the driver cannot wait for modem-line "
                               "changes \\(%2: Inappropriate ioctl for device\\); sampling CTS, "
                               "DSR, CD and RI every 100 ms instead$")
                    .arg(QRegularExpression::escape(line.pty.slavePath()), call)));
        QTest::failOnWarning(QRegularExpression(QStringLiteral("modem-line")));
        const WarningCount said(QStringLiteral("cannot wait for modem-line changes"));
        openPort(line.control, line.pty);
        // Without TIOCMIWAIT a watcher thread starts, finds the call missing and is joined
        // before sampling is said to begin: only from then on does its absence show anything.
        QTRY_COMPARE_WITH_TIMEOUT(said.count(), 1, arrivalTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(modemLineThreads(), QList<pid_t>(), arrivalTimeoutMs);

        line.modem.raise(TIOCM_DSR);
        QTRY_COMPARE_WITH_TIMEOUT(line.log.codes(), QList<qint16>{event::DsrChanged},
                                  arrivalTimeoutMs);
        line.modem.raise(TIOCM_RI);
        const quint32 sampled = line.modem.getCalls();
        QTRY_VERIFY_WITH_TIMEOUT(line.modem.getCalls() > sampled + 1, arrivalTimeoutMs);
        line.modem.lower(TIOCM_RI);
        QTRY_COMPARE_WITH_TIMEOUT(line.log.codes(), (QList<qint16>{event::DsrChanged, event::Ring}),
                                  arrivalTimeoutMs);

        // Closing ends the sampling.
        line.control.put(dispid::PortOpen, Variant::fromBool(false));
        const quint32 afterClose = line.modem.getCalls();
        QTest::qWait(3 * int(serial::modemLineSampleInterval.count()));
        QCOMPARE(line.modem.getCalls(), afterClose);
    }

    void disconnectionWhileSampledIsADisconnection()
    {
        ModemLine line(FakeModem::LacksWait | FakeModem::LacksCount);
        QVERIFY2(line.modem.isValid(), qPrintable(line.modem.error()));
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("cannot wait for modem-line")));
        openPort(line.control, line.pty);
        line.pty.disconnect();
        QTRY_COMPARE_WITH_TIMEOUT(line.log.codes(), QList<qint16>{event::DeviceDisconnected},
                                  arrivalTimeoutMs);
        deliverQueued();
        QCOMPARE(line.log.codes(), QList<qint16>{event::DeviceDisconnected});
    }

    void deviceWithoutModemLinesIsLeftAlone()
    {
        PtyPair pty;
        QVERIFY(pty.isValid());
        CommControl control;
        QTest::failOnWarning(QRegularExpression(QStringLiteral("modem-line")));
        openPort(control, pty);
        QCOMPARE(modemLineThreads(), QList<pid_t>());
        control.put(dispid::PortOpen, Variant::fromBool(false));
    }

    void linesThatMovedWhileClosedGiveNoEvent()
    {
        ModemLine line;
        QVERIFY2(line.modem.isValid(), qPrintable(line.modem.error()));
        openPort(line.control, line.pty);
        QVERIFY(line.modem.waitUntilWaiting(1));
        line.control.put(dispid::PortOpen, Variant::fromBool(false));

        setTo(line.modem, farLines);
        setTo(line.modem, TIOCM_CD);
        openPort(line.control, line.pty);
        QVERIFY(line.modem.waitUntilWaiting(2));
        deliverQueued();
        QCOMPARE(line.log.codes(), QList<qint16>());
        line.modem.lower(TIOCM_CD);
        QTRY_COMPARE_WITH_TIMEOUT(line.log.codes(), QList<qint16>{event::CdChanged},
                                  arrivalTimeoutMs);
    }
};

QTEST_GUILESS_MAIN(TestModemLines)
#include "tst_modemlines.moc"
