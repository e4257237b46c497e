// SPDX-License-Identifier: GPL-3.0-or-later
// The serial control on a line served by a real ser2net on the loopback address (RFC 2217),
// driven by the event loop as the program drives it; the master end of the pseudo-terminal
// that ser2net serves plays the far end of the line from the same thread.
//   1. time for PortOpen := true to return (connect, negotiate, four settings answered);
//   2. latency from an OutData write to the bytes at the far end, p50 and p99;
//   3. latency from the far end's write to the receive event (RThreshold 20), p50 and p99;
//   4. a 10 MB flood from the far end through the control, every byte checked;
//   5. wake-ups of the program's threads over 10 s idle with the port open.
// Prints one figure per line with its target; the exit code is 0 unless the line failed.
#include "CpuUse.h"
#include "Flood.h"
#include "Percentile.h"
#include "PtyPair.h"
#include "ScopedEnv.h"
#include "Ser2Net.h"
#include "serial/CommConstants.h"
#include "serial/control/CommControl.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace {

using automation::Variant;
namespace dispid = serial::dispid;

static constexpr int opens = 50;
static constexpr int reopenPauseMs = 100;
static constexpr int roundTrips = 1000;
static constexpr int warmUpTrips = 50;
static constexpr qint64 floodBytes = 10'000'000;
static constexpr int idleSeconds = 10;
static constexpr int idleSettleMs = 1000;
static constexpr double openTargetMs = 50;
static constexpr double receiveTargetP99Us = 2000;
static constexpr double throughputTargetMBs = 5;

[[noreturn]] void fail(const char *what)
{
    std::printf("FAILED: %s\n", what);
    std::exit(1);
}

// Voluntary context switches of every thread of this process: a thread that sleeps and is
// woken switches out once per wake-up. (Preemptions of a running thread are not wake-ups.)
long long contextSwitches()
{
    return processUsage().voluntarySwitches;
}

// ser2net answers "Port already in use" for a few milliseconds after a client has left: a
// click on "open com2" does not follow "close com2" that closely.
void pause()
{
    QTimer::singleShot(reopenPauseMs, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
}

void open(serial::CommControl &control)
{
    pause();
    try {
        control.put(dispid::PortOpen, Variant::fromBool(true));
    } catch (const std::exception &e) {
        std::printf("FAILED to open: %s\n", e.what());
        std::exit(1);
    }
}

void close(serial::CommControl &control)
{
    control.put(dispid::PortOpen, Variant::fromBool(false));
}

void measureOpen(serial::CommControl &control)
{
    std::vector<double> times;
    QElapsedTimer clock;
    for (int i = 0; i < opens; ++i) {
        pause();
        clock.start();
        try {
            control.put(dispid::PortOpen, Variant::fromBool(true));
        } catch (const std::exception &e) {
            std::printf("FAILED to open: %s\n", e.what());
            std::exit(1);
        }
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
        close(control);
    }
    std::printf("open time p50: %.2f ms, p99: %.2f ms over %d opens %d ms apart (target: under "
                "%.0f ms)\n",
                percentile(times, 0.5), percentile(times, 0.99), opens, reopenPauseMs,
                openTargetMs);
}

void measureSend(QCoreApplication &app, serial::CommControl &control, PtyPair &far)
{
    const QByteArray message = "0123456789ABCDEFGHIJ";
    control.put(dispid::OutBufferSize, Variant::fromInt16(1024));
    open(control);
    QSocketNotifier readable(far.masterFd(), QSocketNotifier::Read);
    QByteArray got;
    QObject::connect(&readable, &QSocketNotifier::activated, [&] { got += far.readAvailable(); });
    std::vector<double> latencies;
    QElapsedTimer clock;
    for (int trip = 0; trip < warmUpTrips + roundTrips; ++trip) {
        got.clear();
        clock.start();
        control.put(dispid::OutData, Variant(QString::fromLatin1(message)));
        while (got.size() < message.size())
            app.processEvents(QEventLoop::WaitForMoreEvents);
        const double us = double(clock.nsecsElapsed()) / 1000;
        if (got != message)
            fail("the far end got other bytes than were sent");
        if (trip >= warmUpTrips)
            latencies.push_back(us);
    }
    close(control);
    std::printf("write to far end p50: %.1f us, p99: %.1f us over %d writes of %lld bytes\n",
                percentile(latencies, 0.5), percentile(latencies, 0.99), roundTrips,
                static_cast<long long>(message.size()));
}

void measureReceive(QCoreApplication &app, serial::CommControl &control, PtyPair &far)
{
    const QByteArray message = "0123456789ABCDEFGHIJ";
    control.put(dispid::RThreshold, Variant::fromInt16(qint16(message.size())));
    open(control);
    QString got;
    bool complete = false;
    control.advise([&](automation::DispId) {
        if (control.get(dispid::CommEvent).toInt16() != serial::event::Receive)
            return;
        got += control.get(dispid::InData).toText();
        complete = got.size() >= message.size();
    });
    std::vector<double> latencies;
    QElapsedTimer clock;
    for (int trip = 0; trip < warmUpTrips + roundTrips; ++trip) {
        got.clear();
        complete = false;
        clock.start();
        far.write(message);
        while (!complete)
            app.processEvents(QEventLoop::WaitForMoreEvents);
        const double us = double(clock.nsecsElapsed()) / 1000;
        if (got != QLatin1StringView(message))
            fail("the control received other text than the far end sent");
        if (trip >= warmUpTrips)
            latencies.push_back(us);
    }
    control.advise({});
    close(control);
    std::printf("far end to receive event p50: %.1f us, p99: %.1f us over %d messages (target: "
                "p99 under %.0f us)\n",
                percentile(latencies, 0.5), percentile(latencies, 0.99), roundTrips,
                receiveTargetP99Us);
}

void measureFlood(serial::CommControl &control, PtyPair &far)
{
    Flood flood(floodBytes);
    control.put(dispid::RThreshold, Variant::fromInt16(1));
    open(control);
    const double seconds = floodThrough(control, far.masterFd(), flood).seconds;
    close(control);
    if (!flood.intact())
        fail("the bytes received differ from those sent");
    std::printf("flood throughput: %.1f MB/s, %lld bytes in %.2f s, every byte checked (target: "
                "at least %.0f MB/s)\n",
                double(floodBytes) / 1e6 / seconds, static_cast<long long>(floodBytes), seconds,
                throughputTargetMBs);
}

void measureIdle(QCoreApplication &app, serial::CommControl &control)
{
    open(control);
    QTimer::singleShot(idleSettleMs, &app, &QCoreApplication::quit);
    app.exec();
    const long long before = contextSwitches();
    QTimer::singleShot(idleSeconds * 1000, &app, &QCoreApplication::quit);
    app.exec();
    // The timer that ended the wait woke the loop once.
    const long long wakeUps = contextSwitches() - before - 1;
    close(control);
    std::printf("idle wake-ups: %lld in %d s with the port open (target: 0)\n", wakeUps,
                idleSeconds);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    PtyPair far(9);
    if (!far.isValid())
        fail("no pseudo-terminal pair");
    Ser2Net server(far.slavePath());
    // By default ser2net holds what the device sends for two character times (at least 1 ms)
    // to send it in fewer packets; that wait is ser2net's, not the control's.
    server.setOption(QStringLiteral("chardelay"), QStringLiteral("false"));
    if (!server.start()) {
        std::printf("FAILED: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    const ScopedEnv com2("COM2", server.url().toUtf8());
    serial::CommControl control;
    control.initNew();
    control.put(dispid::CommPort, Variant::fromInt16(2));
    std::printf("serial control on %s, served by ser2net from %s, ser2net's chardelay off\n",
                qPrintable(server.url()), qPrintable(far.slavePath()));
    double load[1] = {};
    if (getloadavg(load, 1) == 1)
        std::printf("machine load average (1 min): %.2f on %ld processors\n", load[0],
                    sysconf(_SC_NPROCESSORS_ONLN));

    measureOpen(control);
    measureSend(app, control, far);
    measureReceive(app, control, far);
    measureFlood(control, far);
    measureIdle(app, control);
    return 0;
}
