// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated modem device answers the modem ioctls as a serial port's driver does: lines
// and counters, a TIOCMIWAIT that sleeps until a watched line moves, ends with EINTR on a
// signal and with EIO on a hang-up, and drivers that lack the waiting calls. Run with the
// fake preloaded.
#include "Asleep.h"
#include "CpuUse.h"
#include "FakeModem.h"
#include "ModemCalls.h"
#include "PtyPair.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <linux/serial.h>
#include <pthread.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace {

// The cases make a pseudo-terminal, move the far end's lines through a FakeModem made on its slave
// path, and check what ioctl() answers on a separate descriptor of that slave. Those about
// TIOCMIWAIT keep one order: start a Waiter, let waitUntilWaiting() confirm that the call has
// noted the counters, make the change, and read answer() once finished() is true. A change made
// before that confirmation could be taken for the starting state, and the call would sleep on. The
// handler that initTestCase() installs has to be in place before a Waiter exists, since a Waiter
// may send that signal to end its call.
constexpr int farLines = TIOCM_CTS | TIOCM_DSR | TIOCM_CD | TIOCM_RI;
constexpr int interruptSignal = SIGUSR1;

// Empty, but needed: a handler that runs makes the sleeping poll() fail with EINTR. With SIG_IGN
// the call would sleep on, and the default action of SIGUSR1 would end the test process.
void ignoreSignal(int) {}

// A descriptor of the slave of its own, as the program under test would have.
class Slave {
public:
    // O_NOCTTY keeps the slave from becoming the controlling terminal, whose hang-up would send
    // SIGHUP to the test.
    explicit Slave(const PtyPair &pty)
        : m_fd(
              ::open(QFile::encodeName(pty.slavePath()).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC))
    {
    }
    ~Slave()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor a second time.
    Slave(const Slave &) = delete;
    Slave &operator=(const Slave &) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// A pseudo-terminal pair whose slave is a modem device, and the slave opened as a program
// would open it.
struct ModemDevice {
    // The members are already built when this body runs. It throws because QVERIFY only returns
    // from the function it stands in: the constructor would end normally and the case would go on
    // with a broken device.
    ModemDevice()
    {
        if (!pty.isValid())
            throw std::runtime_error("cannot make a pseudo-terminal pair");
        if (!modem.isValid())
            throw std::runtime_error(modem.error().toStdString());
    }

    // The order matters: the other two are made from pty, and they go in reverse, so the
    // descriptor is closed first, then the modem device is removed, then the pair goes. The cases
    // also unpack the members in this order.
    PtyPair pty;
    FakeModem modem{pty.slavePath()};
    Slave slave{pty};
};

struct Answer {
    int result = 0;
    int error = 0;
};

// Gives errno only for a result other than 0, so a success always compares as error 0. For
// TIOCMIWAIT, `arg` carries the mask itself, not a pointer to it.
Answer call(int fd, unsigned long request, void *arg)
{
    errno = 0;
    const int result = ioctl(fd, request, arg);
    return {result, result == 0 ? 0 : errno};
}

// Gives -1 when the call fails, as 0 is a proper answer: all lines down.
int modemLines(int fd)
{
    int lines = -1;
    return ioctl(fd, TIOCMGET, &lines) == 0 ? lines : -1;
}

// Lists CTS, DSR, RI, CD, in that order. A failed call gives an empty list, which equals none of
// the expected lists of four. Each call that succeeds also adds to countCalls() and sets off a
// change left by setLinesAfterNextCount().
QList<int> counters(int fd)
{
    serial_icounter_struct counts{};
    if (ioctl(fd, TIOCGICOUNT, &counts) != 0)
        return {};
    return {counts.cts, counts.dsr, counts.rng, counts.dcd};
}

// The far end's lines become exactly `lines`.
void setTo(FakeModem &modem, int lines)
{
    // For TIOCM_DSR this raises DSR and lowers CTS, CD and RI in the same step, so a waiting call
    // never sees a state in between. DTR and RTS are not among the bits passed.
    modem.setLines(lines, farLines & ~lines);
}

// True only for a strictly later time: an equal stamp has not passed yet. Seconds decide first, so
// 11 s 0 ns is past 10 s 900 ns although its nanoseconds are fewer.
bool coarseClockPassed(const timespec &stamp)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now.tv_sec > stamp.tv_sec || (now.tv_sec == stamp.tv_sec && now.tv_nsec > stamp.tv_nsec);
}

// One TIOCMIWAIT call, made on a thread of its own. If it is still waiting when the object
// goes, it is interrupted, so that a failing test cannot hang.
class Waiter {
public:
    // The call starts on the new thread at once, so `fd` must stay open for as long as this object
    // lives: declare the Waiter after the device it waits on.
    Waiter(int fd, unsigned long mask)
        : m_thread([this, fd, mask] {
              m_id = gettid();
              const int result = ioctl(fd, TIOCMIWAIT, mask);
              // Written before m_done is set, so a thread that has seen m_done true reads the
              // complete answer.
              m_answer = {result, result == 0 ? 0 : errno};
              m_done = true;
          })
    {
    }
    ~Waiter()
    {
        // Joining alone would block for good if the call still slept. When the call has already
        // returned, this sends nothing.
        interruptUntilDone();
        m_thread.join();
    }
    Waiter(const Waiter &) = delete;
    Waiter &operator=(const Waiter &) = delete;

    bool done() const { return m_done; }
    // It is 0 until the thread has begun to run; after waitUntilWaiting() has succeeded it is set.
    pid_t threadId() const { return m_id; }
    // On a timeout the call is left running, for a later change or the destructor to end.
    bool finished(int timeoutMs = arrivalTimeoutMs)
    {
        const QDeadlineTimer deadline(timeoutMs);
        while (!m_done && !deadline.hasExpired())
            usleep(1000);
        return m_done;
    }
    // To be read only once done() or finished() has given true; before that the thread may be
    // writing it.
    Answer answer() const { return m_answer; }

    // A signal that lands just before the thread enters the call is spent before it, and the
    // call then sleeps: repeat until it has returned.
    void interruptUntilDone()
    {
        while (!m_done) {
            // Aimed at the waiting thread: a signal sent to the process could be handled by
            // another thread and leave the call asleep.
            pthread_kill(m_thread.native_handle(), interruptSignal);
            usleep(2000);
        }
    }

private:
    std::atomic<bool> m_done{false};
    std::atomic<pid_t> m_id{0};
    Answer m_answer;
    // Declared last, so that the members its function writes are initialised before the thread
    // starts.
    std::thread m_thread;
};

} // namespace

Q_DECLARE_METATYPE(FakeModem::Counts)

class TestFakeModem : public QObject {
    Q_OBJECT

    struct sigaction m_previousAction {};

private slots:
    void initTestCase()
    {
        // A failure here stops the whole run, as the other cases mean nothing when the ioctls
        // reach the real pseudo-terminal.
        QVERIFY2(FakeModem::preloaded(), qPrintable(FakeModem::howToPreload()));
        // As the program's own wake-up signal is installed: without SA_RESTART.
        struct sigaction action {};
        action.sa_handler = ignoreSignal;
        sigemptyset(&action.sa_mask);
        QCOMPARE(sigaction(interruptSignal, &action, &m_previousAction), 0);
    }

    void cleanupTestCase() { sigaction(interruptSignal, &m_previousAction, nullptr); }

    void plainPseudoTerminalHasNoModemLines()
    {
        PtyPair pty;
        QVERIFY(pty.isValid());
        Slave slave(pty);
        // No state file belongs to this slave, so the fake hands each call to the real ioctl,
        // which knows no modem lines on a pseudo-terminal.
        QCOMPARE(firstModemCallNotFailingWith(slave.fd(), ENOTTY), QString());
    }

    void deviceLeftByAnEarlierPseudoTerminalIsNotTaken()
    {
        auto first = std::make_unique<PtyPair>();
        QVERIFY(first->isValid());
        const QString path = first->slavePath();
        struct stat node {};
        QCOMPARE(stat(QFile::encodeName(path).constData(), &node), 0);
        // Outlives the first pair on purpose: its state file stays in the folder, under a device
        // number the next pair may be given.
        FakeModem stale(path);
        QVERIFY2(stale.isValid(), qPrintable(stale.error()));
        first.reset();
        // Device nodes are stamped with the system's coarse clock: a later pseudo-terminal is
        // one made at a later tick of it.
        const QDeadlineTimer deadline(arrivalTimeoutMs);
        // With equal stamps the left-over file would match the new slave too, and the check below
        // would fail.
        while (!coarseClockPassed(node.st_ctim) && !deadline.hasExpired())
            usleep(500);

        PtyPair second;
        QVERIFY(second.isValid());
        // The file is named after the device number, so only a pair with the same number comes
        // upon it.
        if (second.slavePath() != path)
            QSKIP("the kernel gave the new pseudo-terminal another number");
        Slave slave(second);
        int lines = 0;
        // ENOTTY and not EIO: the file is there but records another creation time, so the device
        // counts as not simulated rather than as removed.
        QCOMPARE(call(slave.fd(), TIOCMGET, &lines).error, ENOTTY);
    }

    void linesAndCounters_data()
    {
        QTest::addColumn<QList<int>>("steps");  // the far end's lines after each step
        QTest::addColumn<QList<int>>("counts"); // CTS, DSR, RI, CD, as TIOCGICOUNT gives them
        QTest::newRow("CTS raised") << QList<int>{TIOCM_CTS} << QList<int>{1, 0, 0, 0};
        QTest::newRow("CTS raised and lowered")
            << QList<int>{TIOCM_CTS, 0} << QList<int>{2, 0, 0, 0};
        QTest::newRow("DSR raised") << QList<int>{TIOCM_DSR} << QList<int>{0, 1, 0, 0};
        QTest::newRow("CD raised and lowered") << QList<int>{TIOCM_CD, 0} << QList<int>{0, 0, 0, 2};
        QTest::newRow("RI raised: no ring yet") << QList<int>{TIOCM_RI} << QList<int>{0, 0, 0, 0};
        QTest::newRow("a ring counts as it ends")
            << QList<int>{TIOCM_RI, 0} << QList<int>{0, 0, 1, 0};
        // CTS, DSR and CD change on the way up and on the way down, which makes 2 each; RI counts
        // only on the way down, which makes 1.
        QTest::newRow("all at once, twice") << QList<int>{farLines, 0} << QList<int>{2, 2, 1, 2};
        QTest::newRow("a line set again is no change")
            << QList<int>{TIOCM_DSR, TIOCM_DSR} << QList<int>{0, 1, 0, 0};
    }
    void linesAndCounters()
    {
        QFETCH(QList<int>, steps);
        QFETCH(QList<int>, counts);
        ModemDevice device;
        auto &[pty, modem, slave] = device;
        QCOMPARE(modemLines(slave.fd()), 0);
        QCOMPARE(counters(slave.fd()), (QList<int>{0, 0, 0, 0}));
        for (const int lines : steps)
            setTo(modem, lines);
        QCOMPARE(modemLines(slave.fd()), steps.last());
        QCOMPARE(counters(slave.fd()), counts);
        // One call before the steps and one after. The fake's own TIOCMGET probe for a hang-up
        // goes to the real ioctl and is not counted.
        QCOMPARE(modem.getCalls(), 2u);
        QCOMPARE(modem.countCalls(), 2u);
    }

    // Turns made in one step: the counters count each, and a wait asleep wakes once to see
    // them all.
    void turnsInOneStepAreEachCountedAndSeenAtOnce()
    {
        ModemDevice device;
        auto &[pty, modem, slave] = device;
        Waiter waiter(slave.fd(), farLines);
        QVERIFY(modem.waitUntilWaiting(1));

        // Five turns from down end up. CTS counts all 5; RI goes up, down, up, down, up, which has
        // 2 trailing edges.
        modem.toggle(TIOCM_CTS | TIOCM_RI, 5);
        QVERIFY(waiter.finished());
        QCOMPARE(waiter.answer().result, 0);
        QCOMPARE(modem.waitWakeups(), 1u);
        QCOMPARE(modemLines(slave.fd()), TIOCM_CTS | TIOCM_RI);
        QCOMPARE(counters(slave.fd()), (QList<int>{5, 0, 2, 0}));
    }

    void programSetsOnlyDtrAndRts()
    {
        ModemDevice device;
        auto &[pty, modem, slave] = device;
        modem.raise(TIOCM_DSR);

        // Asks for the far end's lines as well: the fake keeps only DTR and RTS of what is given,
        // so CTS, CD and RI stay down.
        int all = TIOCM_DTR | TIOCM_RTS | farLines;
        QCOMPARE(call(slave.fd(), TIOCMSET, &all).result, 0);
        QCOMPARE(modemLines(slave.fd()), TIOCM_DTR | TIOCM_RTS | TIOCM_DSR);
        // DSR in the mask has no effect: clearing takes away DTR alone, and setting brings back
        // DTR alone.
        int dtr = TIOCM_DTR | TIOCM_DSR;
        QCOMPARE(call(slave.fd(), TIOCMBIC, &dtr).result, 0);
        QCOMPARE(modem.lines(), TIOCM_RTS | TIOCM_DSR);
        QCOMPARE(call(slave.fd(), TIOCMBIS, &dtr).result, 0);
        QCOMPARE(modem.lines(), TIOCM_DTR | TIOCM_RTS | TIOCM_DSR);
        int none = 0;
        QCOMPARE(call(slave.fd(), TIOCMSET, &none).result, 0);
        QCOMPARE(modem.lines(), TIOCM_DSR);
        // The 1 is the raise() at the start; DTR and RTS have no counters.
        QCOMPARE(counters(slave.fd()), (QList<int>{0, 1, 0, 0}));
    }

    void changeAfterTheNextCountComesOnceTheCountersAreRead()
    {
        ModemDevice device;
        auto &[pty, modem, slave] = device;
        // RI starts up, so that the later change has a trailing edge to count.
        setTo(modem, TIOCM_RI);
        // A wait asleep before the change: the change wakes it.
        Waiter waiter(slave.fd(), TIOCM_CTS);
        QVERIFY(modem.waitUntilWaiting(1));

        // The first counters() call below copies out zeros, and only then does CTS rise and RI
        // fall. The next call therefore gives 1 for CTS and 1 for RI, and the one after it the
        // same.
        modem.setLinesAfterNextCount(TIOCM_CTS, TIOCM_RI);
        QCOMPARE(modem.lines(), TIOCM_RI);
        QCOMPARE(counters(slave.fd()), (QList<int>{0, 0, 0, 0}));
        QCOMPARE(modem.lines(), TIOCM_CTS);
        QVERIFY(waiter.finished());
        QCOMPARE(waiter.answer().result, 0);
        // Once only.
        QCOMPARE(counters(slave.fd()), (QList<int>{1, 0, 1, 0}));
        QCOMPARE(counters(slave.fd()), (QList<int>{1, 0, 1, 0}));
        QCOMPARE(modem.lines(), TIOCM_CTS);
    }

    void waitEndsOnlyWhenAWatchedLineMoves_data()
    {
        QTest::addColumn<int>("mask");
        QTest::addColumn<int>("before");  // the far end's lines before the call
        QTest::addColumn<int>("ignored"); // lines after a change the call must sleep through
        QTest::addColumn<int>("watched"); // lines after the change that ends it
        QTest::newRow("CTS") << TIOCM_CTS << TIOCM_CTS << (TIOCM_CTS | TIOCM_DSR) << TIOCM_DSR;
        // The ignored change raises CTS, which is outside the mask; the watched one drops CD,
        // which is in it.
        QTest::newRow("DSR or CD")
            << (TIOCM_DSR | TIOCM_CD) << TIOCM_CD << (TIOCM_CD | TIOCM_CTS) << TIOCM_CTS;
        // Raising RI wakes the sleeper but moves no counter, so only the fall ends the call.
        QTest::newRow("a ring, at its end") << TIOCM_RI << 0 << TIOCM_RI << 0;
        // The ignored lines equal those before, so this row skips that step; the final change
        // drops CTS, DSR and CD together.
        QTest::newRow("all lines") << farLines << farLines << farLines << TIOCM_RI;
    }
    void waitEndsOnlyWhenAWatchedLineMoves()
    {
        QFETCH(int, mask);
        QFETCH(int, before);
        QFETCH(int, ignored);
        QFETCH(int, watched);
        ModemDevice device;
        auto &[pty, modem, slave] = device;
        setTo(modem, before); // moves before the call began do not end it

        Waiter waiter(slave.fd(), mask);
        QVERIFY(modem.waitUntilWaiting(1));
        if (ignored != before) {
            setTo(modem, ignored);
            // Without this, the checks below could pass merely because the waiter had not woken
            // yet.
            QTRY_VERIFY_WITH_TIMEOUT(modem.waitWakeups() >= 1, arrivalTimeoutMs);
        }
        QVERIFY(!waiter.done());
        QCOMPARE(modem.waitersBlocked(), 1);

        setTo(modem, watched);
        QVERIFY(waiter.finished());
        QCOMPARE(waiter.answer().result, 0);
        QCOMPARE(modem.waitersBlocked(), 0);
        // Still one call: after the ignored change it went back to sleep inside the fake and did
        // not return.
        QCOMPARE(modem.waitCalls(), 1u);
    }

    void waitSleepsWithoutWakingUp()
    {
        ModemDevice device;
        auto &[pty, modem, slave] = device;
        Waiter waiter(slave.fd(), farLines);
        QVERIFY(modem.waitUntilWaiting(1));
        // A call counts as waiting shortly before it enters poll(). The thread must really be
        // asleep before its switches are read, or going to sleep would add one.
        QVERIFY(waitUntilAsleep(waiter.threadId()));
        const long switches = contextSwitches(waiter.threadId());
        QVERIFY(switches >= 0);

        QTest::qWait(300); // an idle stretch
        // Shows that the thread was not run at all, where waitWakeups() tells only of returns from
        // poll().
        QCOMPARE(contextSwitches(waiter.threadId()), switches);
        QCOMPARE(modem.waitWakeups(), 0u);
        QVERIFY(!waiter.done());
    }

    void signalEndsTheWaitWithEintr()
    {
        ModemDevice device;
        auto &[pty, modem, slave] = device;
        Waiter waiter(slave.fd(), farLines);
        QVERIFY(modem.waitUntilWaiting(1));
        waiter.interruptUntilDone();
        QCOMPARE(waiter.answer().result, -1);
        QCOMPARE(waiter.answer().error, EINTR);
        QCOMPARE(modem.waitersBlocked(), 0);
    }

    void hangUpEndsTheWaitAndFailsEveryCallWithEio_data()
    {
        QTest::addColumn<bool>("vhangup");
        QTest::newRow("the far end gone") << false;
        QTest::newRow("TIOCVHANGUP") << true;
    }
    void hangUpEndsTheWaitAndFailsEveryCallWithEio()
    {
        QFETCH(bool, vhangup);
        ModemDevice device;
        auto &[pty, modem, slave] = device;
        Waiter waiter(slave.fd(), TIOCM_CTS);
        QVERIFY(modem.waitUntilWaiting(1));

        if (!vhangup) {
            // The poll() of the waiting call also watches the slave, and the hang-up reported
            // there becomes EIO.
            pty.disconnect();
        } else if (ioctl(Slave(pty).fd(), TIOCVHANGUP) != 0) {
            if (errno == EPERM)
                QSKIP("TIOCVHANGUP needs CAP_SYS_ADMIN");
            QFAIL(strerror(errno));
        }
        QVERIFY(waiter.finished());
        QCOMPARE(waiter.answer().result, -1);
        QCOMPARE(waiter.answer().error, EIO);

        // From now on the fake's probe with the real ioctl fails with EIO, and that error is
        // passed on before the simulated state is asked.
        QCOMPARE(firstModemCallNotFailingWith(slave.fd(), EIO), QString());
    }

    void removedDeviceEndsTheWaitWithEio()
    {
        PtyPair pty;
        QVERIFY(pty.isValid());
        // On the heap, so that the device can be removed in mid-case while the pair and the
        // descriptor stay open.
        auto modem = std::make_unique<FakeModem>(pty.slavePath());
        QVERIFY2(modem->isValid(), qPrintable(modem->error()));
        Slave slave(pty);
        Waiter waiter(slave.fd(), TIOCM_CTS);
        QVERIFY(modem->waitUntilWaiting(1));

        modem.reset();
        QVERIFY(waiter.finished());
        QCOMPARE(waiter.answer().error, EIO);
        // As a serial driver's port once removed: every modem call fails.
        QCOMPARE(firstModemCallNotFailingWith(slave.fd(), EIO), QString());
        // Until the device is made again.
        FakeModem again(pty.slavePath());
        QVERIFY2(again.isValid(), qPrintable(again.error()));
        int lines = 0;
        // The same descriptor works again without being reopened, because the fake looks the
        // device up anew at each call.
        QCOMPARE(call(slave.fd(), TIOCMGET, &lines).error, 0);
    }

    void driverMayLackWaitOrCount_data()
    {
        QTest::addColumn<int>("lacks");
        QTest::newRow("TIOCMIWAIT") << int(FakeModem::LacksWait);
        QTest::newRow("TIOCGICOUNT") << int(FakeModem::LacksCount);
        QTest::newRow("both") << int(FakeModem::LacksWait | FakeModem::LacksCount);
    }
    void driverMayLackWaitOrCount()
    {
        QFETCH(int, lacks);
        PtyPair pty;
        QVERIFY(pty.isValid());
        FakeModem modem(pty.slavePath(), lacks);
        QVERIFY2(modem.isValid(), qPrintable(modem.error()));
        Slave slave(pty);
        modem.raise(TIOCM_CD);
        QCOMPARE(modemLines(slave.fd()), TIOCM_CD);

        serial_icounter_struct counts{};
        const Answer count = call(slave.fd(), TIOCGICOUNT, &counts);
        QCOMPARE(count.error, (lacks & FakeModem::LacksCount) ? ENOTTY : 0);
        if (lacks & FakeModem::LacksWait) {
            // Can be made on the test's own thread, since a driver that lacks the call refuses at
            // once and never sleeps.
            const Answer wait = call(slave.fd(), TIOCMIWAIT, reinterpret_cast<void *>(TIOCM_CD));
            QCOMPARE(wait.result, -1);
            QCOMPARE(wait.error, ENOTTY);
        } else {
            Waiter waiter(slave.fd(), TIOCM_CD);
            QVERIFY(modem.waitUntilWaiting(1));
            modem.lower(TIOCM_CD);
            QVERIFY(waiter.finished());
            QCOMPARE(waiter.answer().result, 0);
        }
    }

    void anotherProcessDrivesAndWatchesTheSameDevice()
    {
        PtyPair pty;
        QVERIFY(pty.isValid());
        FakeModem modem(pty.slavePath());
        QVERIFY2(modem.isValid(), qPrintable(modem.error()));
        modem.raise(TIOCM_DSR);
        const QByteArray path = QFile::encodeName(pty.slavePath());

        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            // Its own descriptor, its own view of the device.
            const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY);
            int lines = 0;
            // Exit status 2 means the child did not see the DSR its parent raised, 3 that its wait
            // failed. _exit() skips destructors and exit handlers, so the child does not remove
            // the parent's device or finish the parent's test run.
            if (fd < 0 || ioctl(fd, TIOCMGET, &lines) != 0 || lines != TIOCM_DSR)
                _exit(2);
            _exit(ioctl(fd, TIOCMIWAIT, TIOCM_CTS) == 0 ? 0 : 3);
        }
        QVERIFY(modem.waitUntilWaiting(1));
        modem.raise(TIOCM_CTS);
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
        // The child lowered this count in its own mapping of the state file, and the parent reads
        // it here.
        QCOMPARE(modem.waitersBlocked(), 0);
    }
};

QTEST_GUILESS_MAIN(TestFakeModem)
#include "tst_fakemodem.moc"
