// SPDX-License-Identifier: GPL-3.0-or-later
// Modem lines and closing, with the serial control on a simulated modem device (the test
// suite's fake, preloaded: the program starts itself again under LD_PRELOAD when it is not).
//   1. wake-ups of the program's threads while idle with the port open: on the modem device,
//      on a plain pseudo-terminal, and on a modem device whose driver cannot wait (sampled);
//   2. latency from a modem-line change to its event on the window's thread, p50 and p99;
//   3. time for closing the port with 1,000 bytes just written: with a reading far end and with
//      a stalled one.
// Prints one figure per line with its target; the exit code is 0 unless a measurement failed.
#include "CpuUse.h"
#include "FakeModem.h"
#include "Percentile.h"
#include "PtyPair.h"
#include "serial/CommConstants.h"
#include "serial/control/CommControl.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using automation::Variant;
namespace dispid = serial::dispid;
using Clock = std::chrono::steady_clock;

constexpr int idleSeconds = 5;
constexpr int changes = 1000;
constexpr int warmUpChanges = 50;
constexpr int closes = 20;
constexpr double latencyTargetUs = 1000;
constexpr double closeTargetMs = 1200;

// Context switches of all the threads of this process so far.
long long contextSwitches()
{
    const ProcessUsage usage = processUsage();
    return usage.voluntarySwitches + usage.involuntarySwitches;
}

int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task"))
                   .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                   .size());
}

void openOn(serial::CommControl &control, const PtyPair &pty)
{
    control.put(dispid::CommPort, Variant::fromInt16(qint16(pty.port())));
    control.put(dispid::OutBufferSize, Variant::fromInt16(1024));
    control.put(dispid::PortOpen, Variant::fromBool(true));
}

// Idle with the port open: how often the threads of the program woke.
void measureIdle(QCoreApplication &app, const char *what, int lacks, bool modem)
{
    PtyPair pty;
    std::unique_ptr<FakeModem> device;
    if (modem)
        device = std::make_unique<FakeModem>(pty.slavePath(), lacks);
    serial::CommControl control;
    openOn(control, pty);
    // Let the opening settle (the fallback reports itself from the loop).
    QTimer::singleShot(300, &app, &QCoreApplication::quit);
    app.exec();

    int loopWakeUps = 0;
    const auto counting =
        QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake,
                         [&loopWakeUps] { ++loopWakeUps; });
    const long long before = contextSwitches();
    QTimer::singleShot(idleSeconds * 1000, &app, &QCoreApplication::quit);
    app.exec();
    const long long switches = contextSwitches() - before;
    QObject::disconnect(counting);
    // The timer that ends the stretch wakes the window's thread once.
    const long long wakeUps = std::max(0LL, switches - 1);
    std::printf("idle wake-ups, %s: %.1f a second (%lld context switches in %d s over %d "
                "threads, one of them the timer ending the stretch; the event loop woke %d "
                "times) (target: 0)\n",
                what, double(wakeUps) / idleSeconds, switches, idleSeconds, threadCount(),
                loopWakeUps);
    control.put(dispid::PortOpen, Variant::fromBool(false));
}

// From a change of CTS at the far end to the control's event on this thread.
bool measureLatency(QCoreApplication &app)
{
    PtyPair pty;
    FakeModem modem(pty.slavePath());
    if (!modem.isValid()) {
        std::printf("latency: FAILED, %s\n", qPrintable(modem.error()));
        return false;
    }
    serial::CommControl control;
    std::atomic<long long> changedAt{0};
    std::atomic<int> handled{0};
    std::vector<double> latencies;
    latencies.reserve(changes);
    control.advise([&](automation::DispId) {
        const auto now = Clock::now().time_since_epoch();
        const long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
        if (handled >= warmUpChanges)
            latencies.push_back(double(ns - changedAt) / 1000);
        ++handled;
    });
    openOn(control, pty);

    std::atomic<bool> failed{false};
    std::thread farEnd([&] {
        for (int i = 0; i < warmUpChanges + changes; ++i) {
            // The watch is asleep again and the last change was reported.
            if (!modem.waitUntilWaiting(quint32(i + 1)) || !([&] {
                    const auto deadline = Clock::now() + std::chrono::seconds(10);
                    while (handled < i && Clock::now() < deadline)
                        std::this_thread::sleep_for(std::chrono::microseconds(50));
                    return handled >= i;
                })()) {
                failed = true;
                return;
            }
            changedAt = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            Clock::now().time_since_epoch())
                            .count();
            if (i % 2 == 0)
                modem.raise(TIOCM_CTS);
            else
                modem.lower(TIOCM_CTS);
        }
    });
    const QElapsedTimer started = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    while (handled < warmUpChanges + changes && !failed && started.elapsed() < 120000)
        app.processEvents(QEventLoop::WaitForMoreEvents, 100);
    farEnd.join();
    control.put(dispid::PortOpen, Variant::fromBool(false));
    if (failed || latencies.size() != size_t(changes)) {
        std::printf("modem-line latency: FAILED, %d of %d changes reported\n", int(handled),
                    warmUpChanges + changes);
        return false;
    }
    std::printf("modem-line change to event, p50: %.1f us over %d changes of CTS\n",
                percentile(latencies, 0.50), changes);
    std::printf("modem-line change to event, p99: %.1f us (target: under %.0f us)\n",
                percentile(latencies, 0.99), latencyTargetUs);
    return true;
}

// Closing with 1,000 bytes just written and not yet on their way.
bool measureClose()
{
    const QByteArray bytes(1000, 'c');
    std::vector<double> times;
    for (int i = 0; i < closes; ++i) {
        PtyPair pty;
        serial::CommControl control;
        openOn(control, pty);
        control.put(dispid::OutData, Variant(QString::fromLatin1(bytes)));
        QElapsedTimer clock;
        clock.start();
        control.put(dispid::PortOpen, Variant::fromBool(false));
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
        if (pty.read(bytes.size(), 5000) != bytes) {
            std::printf("close: FAILED, the far end did not get the 1000 bytes whole\n");
            return false;
        }
    }
    const double lineMs = 1000.0 * 10 * 1000 / 9600;
    std::printf("close with 1000 bytes, reading far end: %.2f ms median, %.2f ms max over %d "
                "closes, all bytes delivered (a pseudo-terminal has no line speed: at 9600 "
                "baud add %.0f ms of line time; target: under %.0f ms in all)\n",
                percentile(times, 0.5), percentile(times, 1.0), closes, lineMs, closeTargetMs);

    PtyPair pty;
    serial::CommControl control;
    openOn(control, pty);
    pty.stall(true);
    control.put(dispid::OutData, Variant(QString::fromLatin1(bytes)));
    QElapsedTimer clock;
    clock.start();
    control.put(dispid::PortOpen, Variant::fromBool(false));
    const double stalledMs = double(clock.nsecsElapsed()) / 1e6;
    pty.stall(false);
    const double boundMs = std::ceil(lineMs) + double(serial::closeDrainMargin.count());
    std::printf("close with 1000 bytes, stalled far end: %.0f ms (bound: %.0f ms, the bytes' "
                "time at 9600 baud plus %lld ms)\n",
                stalledMs, boundMs, static_cast<long long>(serial::closeDrainMargin.count()));
    return true;
}

// Starts this program again with the simulated modem device preloaded.
[[noreturn]] void restartPreloaded(char *argv[])
{
    static QTemporaryDir folder;
    setenv("LD_PRELOAD", SERIALTRY_FAKEMODEM_LIBRARY, 1);
    setenv("SERIALTRY_FAKEMODEM_DIR", QFile::encodeName(folder.path()).constData(), 1);
    setenv("SERIALTRY_BENCH_RESTARTED", "1", 1);
    execv("/proc/self/exe", argv);
    std::perror("starting again with the simulated modem device preloaded");
    std::exit(1);
}

} // namespace

int main(int argc, char *argv[])
{
    if (!FakeModem::preloaded()) {
        if (qEnvironmentVariableIsSet("SERIALTRY_BENCH_RESTARTED")) {
            std::printf("the simulated modem device did not load from %s\n",
                        SERIALTRY_FAKEMODEM_LIBRARY);
            return 1;
        }
        restartPreloaded(argv);
    }
    QCoreApplication app(argc, argv);
    double load[1] = {};
    if (getloadavg(load, 1) == 1)
        std::printf("machine load average (1 min): %.2f on %ld processors\n", load[0],
                    sysconf(_SC_NPROCESSORS_ONLN));

    measureIdle(app, "simulated modem device", FakeModem::LacksNothing, true);
    measureIdle(app, "plain pseudo-terminal", FakeModem::LacksNothing, false);
    measureIdle(app, "modem device whose driver cannot wait (sampled, for comparison)",
                FakeModem::LacksWait, true);
    const bool latency = measureLatency(app);
    const bool close = measureClose();
    return latency && close ? 0 : 1;
}
