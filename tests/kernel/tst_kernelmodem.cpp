// SPDX-License-Identifier: GPL-3.0-or-later
// Modem lines on the kernel's own 8250 driver and serial core, in a QEMU guest: the control on
// /dev/ttyS1, whose far end the host drives (see serialtry-kernel-host). Each change is its
// event, in the order CTS, DSR, CD, ring; a ring is one event; nothing runs while the lines are
// still; closing, destroying and starting afresh end the watch; a hang-up and a removed port
// are a disconnection, after which nothing spins; a removed port that comes back is opened
// again by the control on its own.
//
// The emulated UART reads the host's lines only while the guest has its modem-status interrupt
// on, that is while a watch waits; lines moved while no watch waited reach it when the next
// watch begins, as a change. Each test therefore lets a new watch catch up (settle()) before
// it counts events.
#include "ControlCalls.h"
#include "HostLink.h"
#include "ModemCalls.h"
#include "SerialCoreWait.h"
#include "Waiting.h"
#include "device/LineChanges.h"
#include "device/ModemThreads.h"
#include "serial/CommConstants.h"
#include "serial/control/CommControl.h"
#include "serial/device/ModemLineWatcher.h"
#include "serial/reconnect/KernelDevices.h"

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <QScopeGuard>

#include <atomic>
#include <fcntl.h>
#include <linux/serial.h>
#include <memory>
#include <optional>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

using automation::Variant;
using serial::CommControl;
namespace dispid = serial::dispid;
namespace event = serial::event;

namespace {

const QString device = QStringLiteral("/dev/ttyS1");

// The control and the events it raised since its watch last settled.
struct Port {
    // `reconnect`: a line that goes away is waited for, and opened again when it is back.
    explicit Port(bool reconnect = true)
        : reconnect(reconnect), control(make(reconnect)), log(std::make_unique<EventLog>(*control))
    {
    }
    // A control of its own, as after destroying the last.
    void renew()
    {
        log.reset();
        control = make(reconnect);
        log = std::make_unique<EventLog>(*control);
        settled = 0;
    }
    static std::unique_ptr<CommControl> make(bool reconnect)
    {
        return std::make_unique<CommControl>(nullptr, nullptr, serial::CommOptions{reconnect, {}});
    }
    QList<qint16> codes() const { return log->codes().mid(settled); }

    bool reconnect;
    std::unique_ptr<CommControl> control;
    std::unique_ptr<EventLog> log;
    qsizetype settled = 0;
};

void open(CommControl &control)
{
    control.put(dispid::CommPort, number(2));
    control.put(dispid::PortOpen, Variant::fromBool(true));
}

// The window's thread wakes this often in an idle stretch of `ms`: once, for the timer that
// ends it, when nothing else runs.
int wakeUpsWhileIdle(QObject *context, int ms)
{
    int wakeUps = 0;
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    const auto counting = QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, context,
                                           [&wakeUps] { ++wakeUps; });
    QEventLoop idle;
    QTimer::singleShot(ms, &idle, &QEventLoop::quit);
    idle.exec();
    QObject::disconnect(counting);
    return wakeUps;
}

// The port's driver, unbound from it for as long as this lives: the port is removed, as a
// card or an adapter taken out.
class RemovedPort {
public:
    explicit RemovedPort(const QString &tty)
    {
        const QFileInfo link(QStringLiteral("/sys/class/tty/%1/device").arg(tty));
        m_device = link.canonicalFilePath();
        m_driver = QFileInfo(m_device + QStringLiteral("/driver")).canonicalFilePath();
        if (m_device.isEmpty() || m_driver.isEmpty())
            m_error = QStringLiteral("%1 has no device with a driver in sysfs").arg(tty);
        else
            m_removed = tell(QStringLiteral("unbind"));
    }
    ~RemovedPort() { restore(); }
    RemovedPort(const RemovedPort &) = delete;
    RemovedPort &operator=(const RemovedPort &) = delete;

    bool removed() const { return m_removed; }
    const QString &error() const { return m_error; }
    // Binds the driver again: the port is back.
    bool restore()
    {
        if (m_removed && tell(QStringLiteral("bind")))
            m_removed = false;
        return !m_removed;
    }

private:
    bool tell(const QString &what)
    {
        QFile control(m_driver + '/' + what);
        if (!control.open(QIODevice::WriteOnly) ||
            control.write(QFileInfo(m_device).fileName().toLatin1()) < 0 || !control.flush()) {
            m_error =
                QStringLiteral("%1 %2 at %3: %4")
                    .arg(what, QFileInfo(m_device).fileName(), m_driver, control.errorString());
            return false;
        }
        return true;
    }

    QString m_device;
    QString m_driver;
    QString m_error;
    bool m_removed = false;
};

} // namespace

class TestKernelModem : public QObject {
    Q_OBJECT

    std::unique_ptr<HostLink> m_host;
    std::optional<ScopedEnv> m_portVariable;
    QString m_why; // why settle() or endDevice() failed

    // Sets the far end's `lines`, opens COM2 on the port's control and settles its new watch
    // on them.
    [[nodiscard]] bool openSettled(Port &port, int lines = 0)
    {
        if (!m_host->setLines(lines)) {
            m_why = m_host->error();
            return false;
        }
        open(*port.control);
        return settle(port, lines);
    }

    // Returns once the port's watch sleeps in the kernel, with the UART caught up on the far
    // end's lines and any event that catching up raised delivered and set aside.
    [[nodiscard]] bool settle(Port &port, int lines)
    {
        const bool settled =
            waitUntilWatcherSleeps() && m_host->setLinesSampled(lines) && waitUntilWatcherSleeps();
        if (!settled) {
            m_why = m_host->error().isEmpty()
                        ? QStringLiteral("the watch did not sleep in %1 (%2)")
                              .arg(QLatin1StringView(serialCoreWait), watcherStates())
                        : m_host->error();
            return false;
        }
        deliverQueued();
        port.settled = port.log->codes().size();
        return true;
    }

    // Ends the device as `how` says: "hangup" hangs the terminal up, "remove" removes the port
    // for as long as `removed` lives.
    [[nodiscard]] bool endDevice(const QString &how, std::optional<RemovedPort> &removed)
    {
        if (how == "remove") {
            removed.emplace(QFileInfo(device).fileName());
            m_why = removed->error();
            return removed->removed();
        }
        // TIOCVHANGUP acts on the terminal, whichever descriptor it comes through.
        const int other = ::open(QFile::encodeName(device).constData(),
                                 O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        const bool hungUp = other >= 0 && ioctl(other, TIOCVHANGUP) == 0;
        m_why = QStringLiteral("cannot hang %1 up: %2").arg(device, strerror(errno));
        if (other >= 0)
            ::close(other);
        return hungUp;
    }

private slots:
    void initTestCase()
    {
        m_portVariable.emplace("COM2", std::nullopt); // COM2 is /dev/ttyS1
        m_host = std::make_unique<HostLink>();
        QVERIFY2(m_host->isValid(), qPrintable(m_host->error()));
        QVERIFY2(m_host->setLines(0), qPrintable(m_host->error()));
    }

    void cleanupTestCase()
    {
        m_host.reset();
        m_portVariable.reset();
    }

    void eachLineChangeIsItsEvent_data() { addLineChangeRows(); }
    void eachLineChangeIsItsEvent()
    {
        QFETCH(int, before);
        QFETCH(int, after);
        QFETCH(qint16, code);
        Port port;
        QVERIFY2(openSettled(port, before), qPrintable(m_why));

        QVERIFY2(m_host->setLinesSampled(after), qPrintable(m_host->error()));
        QTRY_COMPARE_WITH_TIMEOUT(port.codes(), QList<qint16>{code}, arrivalTimeoutMs);
        // One change, one wake, one event: the watch has gone back to sleep.
        QVERIFY(waitUntilWatcherSleeps());
        deliverQueued();
        QCOMPARE(port.codes(), QList<qint16>{code});
    }

    void changesInOneWakeAreEveryEventInOrder()
    {
        Port port;
        QVERIFY2(openSettled(port, TIOCM_RI), qPrintable(m_why));

        QVERIFY2(m_host->setLinesSampled(TIOCM_CTS | TIOCM_DSR | TIOCM_CD), // and the ring ends
                 qPrintable(m_host->error()));
        QTRY_COMPARE_WITH_TIMEOUT(port.codes().size(), 4, arrivalTimeoutMs);
        QCOMPARE(port.codes(), (QList<qint16>{event::CtsChanged, event::DsrChanged,
                                              event::CdChanged, event::Ring}));
        QCOMPARE(port.log->deepest(), 1);
        QVERIFY(waitUntilWatcherSleeps());
        deliverQueued();
        QCOMPARE(port.codes().size(), 4);
    }

    // Changes while the watch cannot look, because this thread holds the one processor until
    // the driver has taken them all: the watch wakes to them at once, and each is its event,
    // those of one line in a row.
    void changesBetweenTwoLooksAreEachAnEvent()
    {
        Port port;
        QVERIFY2(openSettled(port), qPrintable(m_why));
        const int fd = ::open(QFile::encodeName(device).constData(),
                              O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY2(fd >= 0, strerror(errno));
        const auto closing = qScopeGuard([fd] { ::close(fd); });
        serial_icounter_struct before{};
        QCOMPARE(ioctl(fd, TIOCGICOUNT, &before), 0);

        // CTS and RI up and down twice: four changes of CTS, two rings. The UART keeps only
        // whether a line moved since it was last read, so each change is made once the driver
        // has read the one before, which it does in its interrupt handler or here, asking for
        // the lines; either way it counts it, whatever the threads do.
        int turns = 0;
        {
            const sched_param top{sched_get_priority_min(SCHED_FIFO)};
            QCOMPARE(pthread_setschedparam(pthread_self(), SCHED_FIFO, &top), 0);
            const auto plain = qScopeGuard([] {
                const sched_param normal{0};
                pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
            });
            const QDeadlineTimer deadline(arrivalTimeoutMs);
            for (; turns < 4 && !deadline.hasExpired(); ++turns) {
                const int lines = turns % 2 == 0 ? TIOCM_CTS | TIOCM_RI : 0;
                if (!m_host->setLinesUnanswered(lines))
                    break;
                int now = -1;
                while (ioctl(fd, TIOCMGET, &now) == 0 && (now & (TIOCM_CTS | TIOCM_RI)) != lines &&
                       !deadline.hasExpired()) {
                }
            }
        }
        serial_icounter_struct counted{};
        QCOMPARE(ioctl(fd, TIOCGICOUNT, &counted), 0);
        QVERIFY2(m_host->answered(), qPrintable(m_host->error()));
        QCOMPARE(turns, 4);
        QCOMPARE(counted.cts - before.cts, 4);
        QCOMPARE(counted.rng - before.rng, 2);

        const QList<qint16> codes =
            QList<qint16>(4, event::CtsChanged) + QList<qint16>(2, event::Ring);
        QTRY_COMPARE_WITH_TIMEOUT(port.codes(), codes, arrivalTimeoutMs);
        QVERIFY(waitUntilWatcherSleeps());
        deliverQueued();
        QCOMPARE(port.codes(), codes);
    }

    void ringIsOneEventAsItEnds()
    {
        Port port;
        QVERIFY2(openSettled(port), qPrintable(m_why));
        const pid_t watcher = waitUntilWatcherSleeps();
        QVERIFY(watcher != 0);
        const long switches = contextSwitches(watcher);

        // The UART raises no interrupt as a ring begins: the watch sleeps on.
        QVERIFY2(m_host->setLinesSampled(TIOCM_RI), qPrintable(m_host->error()));
        QVERIFY(asleepInModemWait(watcher));
        QCOMPARE(contextSwitches(watcher), switches);
        deliverQueued();
        QCOMPARE(port.codes(), QList<qint16>());

        QVERIFY2(m_host->setLinesSampled(0), qPrintable(m_host->error()));
        QTRY_COMPARE_WITH_TIMEOUT(port.codes(), QList<qint16>{event::Ring}, arrivalTimeoutMs);
        QVERIFY(waitUntilWatcherSleeps());
        deliverQueued();
        QCOMPARE(port.codes(), QList<qint16>{event::Ring});
    }

    void idleWakesNoThread()
    {
        Port port;
        QVERIFY2(openSettled(port), qPrintable(m_why));
        const pid_t watcher = waitUntilWatcherSleeps();
        QVERIFY(watcher != 0);
        const long switches = contextSwitches(watcher);

        QCOMPARE(wakeUpsWhileIdle(this, 500), 1);
        QCOMPARE(contextSwitches(watcher), switches);
        QVERIFY(asleepInModemWait(watcher));
        QCOMPARE(port.codes(), QList<qint16>());
    }

    void endingTheWatchWhileItWaitsEndsItsThread_data() { addWatchEndingRows(); }
    void endingTheWatchWhileItWaitsEndsItsThread()
    {
        QFETCH(QString, how);
        Port port;
        QVERIFY2(openSettled(port), qPrintable(m_why));

        if (how == "close")
            port.control->put(dispid::PortOpen, Variant::fromBool(false));
        else if (how == "destroy")
            port.renew();
        else
            port.control->initNew();
        QCOMPARE(modemLineThreads(), QList<pid_t>());
        QCOMPARE(port.control->get(dispid::PortOpen), Variant::fromBool(false));

        // The device is free again, and a new watch sees the next change.
        QVERIFY2(openSettled(port), qPrintable(m_why));
        QVERIFY2(m_host->setLinesSampled(TIOCM_CTS), qPrintable(m_host->error()));
        QTRY_COMPARE_WITH_TIMEOUT(port.codes(), QList<qint16>{event::CtsChanged}, arrivalTimeoutMs);
    }

    // A hang-up and a removed port end the device under an open port alike (the port not
    // waiting for its return here). Afterwards the device opens again, and a new watch sees the
    // next change: a terminal is hung up for the descriptors that had it open, not for the
    // next, and a removed port comes back.
    void endOfTheDeviceIsADisconnection_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("line");      // a line moved once the port is open again
        QTest::addColumn<qint16>("change"); // and its event
        QTest::newRow("hung up") << "hangup" << TIOCM_CD << qint16(event::CdChanged);
        QTest::newRow("port removed") << "remove" << TIOCM_DSR << qint16(event::DsrChanged);
    }
    void endOfTheDeviceIsADisconnection()
    {
        QFETCH(QString, how);
        QFETCH(int, line);
        QFETCH(qint16, change);
        Port port(false);
        QVERIFY2(openSettled(port), qPrintable(m_why));

        std::optional<RemovedPort> removed;
        QVERIFY2(endDevice(how, removed), qPrintable(m_why));
        disconnectionIsReported(port);
        if (QTest::currentTestFailed())
            return;

        if (removed) {
            QVERIFY2(removed->restore(), qPrintable(removed->error()));
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(device), arrivalTimeoutMs);
        }
        QVERIFY2(openSettled(port), qPrintable(m_why));
        QVERIFY2(m_host->setLinesSampled(line), qPrintable(m_host->error()));
        QTRY_COMPARE_WITH_TIMEOUT(port.codes(), QList<qint16>{change}, arrivalTimeoutMs);
    }

    void endedPortIsOpenedAgainWhenBack_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("hung up, there all along") << "hangup";
        QTest::newRow("removed, then back") << "remove";
    }
    // While the port is open, a port that ends is opened again on the real driver without the
    // program asking, as soon as it is there: at once after a hang-up, whose device stays, and
    // once a removed port comes back. Bytes then flow both ways, and its lines are watched.
    void endedPortIsOpenedAgainWhenBack()
    {
        QFETCH(QString, how);
        Port port;
        QVERIFY2(openSettled(port), qPrintable(m_why));
        std::optional<RemovedPort> removed;
        QVERIFY2(endDevice(how, removed), qPrintable(m_why));
        QTRY_VERIFY_WITH_TIMEOUT(port.codes().contains(event::DeviceDisconnected),
                                 arrivalTimeoutMs);
        if (removed) {
            QTRY_VERIFY_WITH_TIMEOUT(waitingForReturn(port), arrivalTimeoutMs);
            QVERIFY2(removed->restore(), qPrintable(removed->error()));
        }
        QTRY_COMPARE_WITH_TIMEOUT(port.log->ids().count(dispid::OnAwayEnded), 1, arrivalTimeoutMs);
        QCOMPARE(waitingForReturn(port), false);
        QVERIFY2(m_host->write("back"), qPrintable(m_host->error()));
        QTRY_COMPARE_WITH_TIMEOUT(waiting(*port.control), 4, arrivalTimeoutMs);
        QCOMPARE(received(*port.control), QStringLiteral("back"));
        port.control->put(dispid::OutData, Variant(QStringLiteral("ping")));
        QCOMPARE(m_host->read(4), QByteArray("ping"));
        QVERIFY2(settle(port, 0), qPrintable(m_why));
        QVERIFY2(m_host->setLinesSampled(TIOCM_CTS), qPrintable(m_host->error()));
        QTRY_COMPARE_WITH_TIMEOUT(port.codes(), QList<qint16>{event::CtsChanged}, arrivalTimeoutMs);
    }

    // The kernel's device events tell of the port coming back, as they would of an adapter
    // plugged in again (udev passes them on where it runs; this guest has none).
    void kernelEventsTellOfThePortComingBack()
    {
        serial::KernelDevices devices(device);
        QSignalSpy changes(&devices, &serial::KernelDevices::changed);
        std::optional<RemovedPort> removed;
        QVERIFY2(endDevice(QStringLiteral("remove"), removed), qPrintable(m_why));
        QVERIFY2(removed->restore(), qPrintable(removed->error()));
        QTRY_VERIFY_WITH_TIMEOUT(!changes.isEmpty(), arrivalTimeoutMs);
        // Another port's events are not this one's.
        serial::KernelDevices other(QStringLiteral("/dev/ttyS3"));
        QSignalSpy otherChanges(&other, &serial::KernelDevices::changed);
        const qsizetype seen = changes.count();
        QVERIFY2(endDevice(QStringLiteral("remove"), removed), qPrintable(m_why));
        QVERIFY2(removed->restore(), qPrintable(removed->error()));
        QTRY_VERIFY_WITH_TIMEOUT(changes.count() > seen, arrivalTimeoutMs);
        QCOMPARE(otherChanges.count(), 0);
    }

    // The watcher alone, with no port reading beside it (whose read error would end the watch
    // first): a hang-up ends its wait with EIO, which is one disconnection, and its thread.
    void watcherAloneEndsWithTheHangUpWhileItWaits()
    {
        QVERIFY2(m_host->setLines(0), qPrintable(m_host->error()));
        const int fd = ::open(QFile::encodeName(device).constData(),
                              O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY2(fd >= 0, strerror(errno));
        const auto closing = qScopeGuard([fd] { ::close(fd); });
        serial::ModemLineWatcher watcher;
        QSignalSpy disconnections(&watcher, &serial::ModemLineWatcher::disconnected);
        watcher.start(fd, QStringLiteral("COM2 (%1)").arg(device));
        const pid_t thread = waitUntilWatcherSleeps();
        QVERIFY2(thread != 0, qPrintable(watcherStates()));

        QCOMPARE(ioctl(fd, TIOCVHANGUP), 0);
        QTRY_COMPARE_WITH_TIMEOUT(disconnections.count(), 1, arrivalTimeoutMs);
        QCOMPARE(modemLineThreads(), QList<pid_t>());
        QCOMPARE(wakeUpsWhileIdle(this, 500), 1);
        QCOMPARE(disconnections.count(), 1);
    }

    // What the simulated modem device follows: a waiting TIOCMIWAIT ends with EIO when the
    // terminal is hung up or its port removed, and every modem call on the descriptor fails
    // with EIO from then on.
    void endOfTheDeviceFailsEveryModemCallWithEio_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("hung up") << "hangup";
        QTest::newRow("port removed") << "remove";
    }
    void endOfTheDeviceFailsEveryModemCallWithEio()
    {
        QFETCH(QString, how);
        const int fd = ::open(QFile::encodeName(device).constData(),
                              O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY2(fd >= 0, strerror(errno));
        const auto closing = qScopeGuard([fd] { ::close(fd); });
        std::atomic<int> waitError{-1};
        std::atomic<pid_t> waiterId{0};
        std::thread waiter([&] {
            waiterId = gettid();
            waitError = ioctl(fd, TIOCMIWAIT, TIOCM_CTS | TIOCM_DSR | TIOCM_CD | TIOCM_RNG) == 0
                            ? 0
                            : errno;
        });
        const auto joining = qScopeGuard([&] {
            if (waitError == -1) // a hang-up ends it, if the test failed before
                ioctl(fd, TIOCVHANGUP);
            waiter.join();
        });
        const QDeadlineTimer deadline(arrivalTimeoutMs);
        while (!(waiterId != 0 && asleepInModemWait(waiterId)) && !deadline.hasExpired())
            usleep(1000);
        QVERIFY(asleepInModemWait(waiterId));

        std::optional<RemovedPort> removed;
        QVERIFY2(endDevice(how, removed), qPrintable(m_why));
        QTRY_COMPARE_WITH_TIMEOUT(waitError.load(), EIO, arrivalTimeoutMs);
        QCOMPARE(firstModemCallNotFailingWith(fd, EIO), QString());
    }

private:
    // Whether the port's control waits for its line to come back: the last its host heard is
    // that the line went, or how it stands while away (OnAway), not that it is back
    // (OnAwayEnded).
    static bool waitingForReturn(const Port &port)
    {
        QList<automation::DispId> ids = port.log->ids();
        ids.removeAll(dispid::OnComm);
        return !ids.isEmpty() && ids.last() == dispid::OnAway;
    }

    // The watch ended with the disconnection, which is reported once; sending fails, nothing
    // spins, and the port closes and opens again.
    void disconnectionIsReported(Port &port)
    {
        QTRY_COMPARE_WITH_TIMEOUT(port.codes(), QList<qint16>{event::DeviceDisconnected},
                                  arrivalTimeoutMs);
        QCOMPARE(modemLineThreads(), QList<pid_t>());
        QCOMPARE(port.control->get(dispid::PortOpen), Variant::fromBool(true));
        QCOMPARE(errorOf([&] { port.control->put(dispid::OutData, Variant(QStringLiteral("x"))); }),
                 QStringLiteral("Cannot send on COM2 (%1): the device was disconnected; close the "
                                "port and open it again once the device is back")
                     .arg(device));
        deliverQueued();
        QCOMPARE(wakeUpsWhileIdle(this, 500), 1);
        QCOMPARE(port.codes(), QList<qint16>{event::DeviceDisconnected});
        port.control->put(dispid::PortOpen, Variant::fromBool(false));
        QCOMPARE(port.control->get(dispid::PortOpen), Variant::fromBool(false));
    }
};

QTEST_GUILESS_MAIN(TestKernelModem)
#include "tst_kernelmodem.moc"
