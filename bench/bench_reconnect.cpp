// SPDX-License-Identifier: GPL-3.0-or-later
// A line that goes away while the port is open and comes back, through the serial control as
// the program drives it:
//   1. a local device: a pseudo-terminal behind a name of the bench's own (as udev's links in
//      /dev/serial/by-id lead to a node), hung up, then the name made to lead to a new one; the
//      time from the name being made to the first byte of the new device read through the
//      control (InData in the receive event), p50 and max;
//   2. the wake-ups of the process over 10 s while that device is away (names made or removed
//      by other programs in the folders watched, the name's and /dev/pts, wake it too: on a
//      machine where other programs open pseudo-terminals the figure counts theirs);
//   3. a line on the network: a real ser2net killed, then started again after a pause; the time
//      from it listening again to the first byte read, beside the wait the control was in when
//      it came back.
// The far end sends a byte every millisecond from a thread of its own while it is there, as a
// device that talks all the time: bytes that reach a device before the control opens it are
// dropped by the open, so the first byte read is one sent after the reopen, at most 1 ms late.
// Prints one figure per line with its target; the exit code is 0 unless the line failed.
#include "CpuUse.h"
#include "Percentile.h"
#include "PtyPair.h"
#include "ScopedEnv.h"
#include "Ser2Net.h"
#include "serial/CommConstants.h"
#include "serial/control/CommControl.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using automation::Variant;
namespace dispid = serial::dispid;
namespace event = serial::event;

static constexpr int localReturns = 30;
static constexpr int idleSeconds = 10;
static constexpr int idleSettleMs = 1000;
static constexpr double localTargetMs = 1000;
// How long ser2net stays away before each return: before the first try, between the first
// and the second, between the second and the third.
static constexpr int serverAbsencesMs[] = {500, 2500, 5000};
static constexpr int giveUpMs = 60000;

[[noreturn]] void fail(const char *what)
{
    std::printf("FAILED: %s\n", what);
    std::exit(1);
}

// The far end of a line that sends a byte every millisecond while it lives.
class Talker {
public:
    explicit Talker(int fd)
        : m_thread([this, fd] {
              while (!m_stop) {
                  if (::write(fd, "x", 1) < 0) {
                      // Nobody has the line open yet (ser2net's device): try again.
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          })
    {
    }
    ~Talker()
    {
        m_stop = true;
        m_thread.join();
    }
    Talker(const Talker &) = delete;
    Talker &operator=(const Talker &) = delete;

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The serial control on COM2 with a receive event for every byte, and what it told: whether its
// line is away, and when it first read bytes since the bench last asked.
struct WatchedControl {
    WatchedControl()
    {
        clock.start();
        control.initNew();
        control.put(dispid::CommPort, Variant::fromInt16(2));
        control.put(dispid::RThreshold, Variant::fromInt16(1));
        control.advise([this](automation::DispId id) {
            if (id == dispid::OnAway || id == dispid::OnAwayEnded) {
                away = id == dispid::OnAway;
                return;
            }
            if (control.get(dispid::CommEvent).toInt16() != event::Receive)
                return;
            const QString text = control.get(dispid::InData).toText();
            if (!text.isEmpty() && !read) {
                readAtNs = clock.nsecsElapsed();
                read = true;
            }
        });
    }
    ~WatchedControl()
    {
        control.advise({});
        control.put(dispid::PortOpen, Variant::fromBool(false));
    }

    QElapsedTimer clock;
    serial::CommControl control;
    bool away = false;
    bool read = false;
    qint64 readAtNs = 0;
};

void runUntil(const std::function<bool()> &done, const char *what)
{
    const QDeadlineTimer deadline(giveUpMs);
    while (!done()) {
        if (deadline.hasExpired())
            fail(what);
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    }
}

// Voluntary context switches of every thread of this process: a wake-up each.
long long wakeUps()
{
    return processUsage().voluntarySwitches;
}

void measureLocal()
{
    QTemporaryDir folder;
    if (!folder.isValid())
        fail("no temporary folder");
    const QString name = folder.filePath(QStringLiteral("usb-Bench_Adapter_0001-if00"));
    const ScopedEnv com2("COM2", QFile::encodeName(name));
    WatchedControl port;

    std::vector<double> returns;
    long long awayWakeUps = -1;
    for (int i = 0; i <= localReturns; ++i) {
        auto device = std::make_unique<PtyPair>(9);
        if (!device->isValid())
            fail("no pseudo-terminal pair");
        port.read = false;
        QFile::remove(name);
        const qint64 madeAt = port.clock.nsecsElapsed();
        if (!QFile::link(device->slavePath(), name))
            fail("cannot make the device's name");
        if (i == 0)
            port.control.put(dispid::PortOpen, Variant::fromBool(true));
        {
            const Talker talker(device->masterFd());
            runUntil([&] { return port.read; }, "the device's bytes never came");
        }
        if (i > 0)
            returns.push_back(double(port.readAtNs - madeAt) / 1e6);
        if (i == localReturns)
            break;
        device->disconnect();
        runUntil([&] { return port.away; }, "the device's going was not seen");
        if (i == 0) {
            QTimer::singleShot(idleSettleMs, [] { QCoreApplication::exit(); });
            QCoreApplication::exec();
            const long long before = wakeUps();
            QTimer::singleShot(idleSeconds * 1000, [] { QCoreApplication::exit(); });
            QCoreApplication::exec();
            // The timer that ended the wait woke the loop once.
            awayWakeUps = wakeUps() - before - 1;
        }
    }
    std::printf("local device back (name made) to its first byte read: p50 %.2f ms, max %.2f ms "
                "over %d returns (target: at most %.0f ms)\n",
                percentile(returns, 0.5), *std::max_element(returns.begin(), returns.end()),
                localReturns, localTargetMs);
    std::printf("wake-ups while the local device is away: %lld in %d s (target: 0)\n", awayWakeUps,
                idleSeconds);
}

void measureNetwork()
{
    PtyPair device(9);
    if (!device.isValid())
        fail("no pseudo-terminal pair");
    Ser2Net server(device.slavePath());
    server.setOption(QStringLiteral("chardelay"), QStringLiteral("false"));
    if (!server.start())
        fail(qPrintable(server.errorString()));
    const ScopedEnv com2("COM2", server.url().toUtf8());
    WatchedControl port;
    port.control.put(dispid::PortOpen, Variant::fromBool(true));
    std::printf("serial control on %s, served by ser2net from %s\n", qPrintable(server.url()),
                qPrintable(device.slavePath()));

    const Talker talker(device.masterFd());
    runUntil([&] { return port.read; }, "the server's bytes never came");
    for (const int absenceMs : serverAbsencesMs) {
        server.kill();
        runUntil([&] { return port.away; }, "the server's going was not seen");
        const qint64 goneAt = port.clock.nsecsElapsed();
        QTimer::singleShot(absenceMs, [] { QCoreApplication::exit(); });
        QCoreApplication::exec();
        port.read = false;
        if (!server.start())
            fail(qPrintable(server.errorString()));
        const qint64 backAt = port.clock.nsecsElapsed();
        runUntil([&] { return port.read; }, "the server's bytes never came again");
        // The tries come 1 s after the going, then 2 s, 4 s, ... after the last.
        qint64 nextTryMs = 0;
        qint64 delayMs = serial::reconnectFirstRetry.count();
        while (nextTryMs + delayMs <= (backAt - goneAt) / 1'000'000) {
            nextTryMs += delayMs;
            delayMs = std::min<qint64>(delayMs * 2, serial::reconnectLongestRetry.count());
        }
        std::printf("server back after %.2f s away: its first byte read %.0f ms later; the wait "
                    "in force was %lld ms (target: within it)\n",
                    double(backAt - goneAt) / 1e9, double(port.readAtNs - backAt) / 1e6,
                    static_cast<long long>(delayMs));
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    double load[1] = {};
    if (getloadavg(load, 1) == 1)
        std::printf("machine load average (1 min): %.2f on %ld processors\n", load[0],
                    sysconf(_SC_NPROCESSORS_ONLN));
    measureLocal();
    measureNetwork();
    return 0;
}
