// SPDX-License-Identifier: GPL-3.0-or-later
// The serial control alone on a pseudo-terminal, driven by the event loop as the program
// drives it; the master end plays the far end of the line from the same thread.
//   1. latency from the far end's write to the text being read from InData in the receive
//      event (20-byte messages, RThreshold 20), p50 and p99 over 1,000 round trips;
//   2. sustained receive of 50 MB through the default 1024-byte receive buffer, every byte
//      checked;
//   3. CPU ticks over 10 s idle with the port open.
// Prints one figure per line with its target; the exit code is 0 unless the line failed.
#include "Flood.h"
#include "Percentile.h"
#include "serial/CommConstants.h"
#include "serial/control/CommControl.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>
#include <vector>

namespace {

using automation::Variant;
namespace dispid = serial::dispid;

static constexpr int roundTrips = 1000;
static constexpr int warmUpTrips = 50;
static constexpr qint64 floodBytes = 50'000'000;
static constexpr int idleSeconds = 10;
static constexpr int idleSettleMs = 1000;
static constexpr double latencyTargetUs = 100;
static constexpr double throughputTargetMBs = 50;

struct Line {
    int master = -1;
    int slave = -1;
};

Line openLine()
{
    Line line;
    if (openpty(&line.master, &line.slave, nullptr, nullptr, nullptr) != 0) {
        std::perror("openpty");
        std::exit(1);
    }
    fcntl(line.master, F_SETFL, fcntl(line.master, F_GETFL) | O_NONBLOCK);
    setenv("COM2", ttyname(line.slave), 1);
    return line;
}

void writeAll(int fd, QByteArrayView bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, size_t(bytes.size() - done));
        if (n > 0)
            done += n;
        else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            std::perror("write to the far end");
            std::exit(1);
        }
    }
}

// utime + stime of this process, in clock ticks, from /proc/self/stat.
long long cpuTicks()
{
    FILE *stat = std::fopen("/proc/self/stat", "r");
    if (!stat)
        return -1;
    char buffer[1024] = {};
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, stat);
    std::fclose(stat);
    buffer[n] = '\0';
    // Fields after the command name, which is in parentheses and may hold blanks.
    const char *rest = std::strrchr(buffer, ')');
    if (!rest)
        return -1;
    long long utime = 0;
    long long stime = 0;
    if (std::sscanf(rest + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lld %lld", &utime,
                    &stime) != 2)
        return -1;
    return utime + stime;
}

void measureLatency(QCoreApplication &app, serial::CommControl &control, const Line &line)
{
    const QByteArray message = "0123456789ABCDEFGHIJ";
    control.put(dispid::RThreshold, Variant::fromInt16(qint16(message.size())));
    control.put(dispid::PortOpen, Variant::fromBool(true));

    QString got;
    bool complete = false;
    control.advise([&](automation::DispId) {
        got += control.get(dispid::InData).toText();
        complete = got.size() >= message.size();
    });

    std::vector<double> latencies;
    latencies.reserve(roundTrips);
    QElapsedTimer clock;
    for (int trip = 0; trip < warmUpTrips + roundTrips; ++trip) {
        got.clear();
        complete = false;
        clock.start();
        writeAll(line.master, message);
        while (!complete)
            app.processEvents(QEventLoop::WaitForMoreEvents);
        const double us = double(clock.nsecsElapsed()) / 1000;
        if (got != QLatin1StringView(message)) {
            std::printf("latency: wrong text received: %s\n", qPrintable(got));
            std::exit(1);
        }
        if (trip >= warmUpTrips)
            latencies.push_back(us);
    }
    control.advise({});
    control.put(dispid::PortOpen, Variant::fromBool(false));

    std::printf("latency p50: %.1f us over %d round trips\n", percentile(latencies, 0.50),
                roundTrips);
    std::printf("latency p99: %.1f us (target: under %.0f us)\n", percentile(latencies, 0.99),
                latencyTargetUs);
    std::printf("latency max: %.1f us\n", percentile(latencies, 1.0));
}

void measureThroughput(serial::CommControl &control, const Line &line)
{
    Flood flood(floodBytes);
    control.put(dispid::RThreshold, Variant::fromInt16(1));
    control.put(dispid::PortOpen, Variant::fromBool(true));
    const FloodRun run = floodThrough(control, line.master, flood);
    control.put(dispid::PortOpen, Variant::fromBool(false));

    if (!flood.intact()) {
        std::printf("receive throughput: FAILED, the bytes received differ from those sent\n");
        std::exit(1);
    }
    std::printf("receive throughput: %.1f MB/s, %lld bytes in %.2f s, every byte checked, "
                "%lld receive events (target: at least %.0f MB/s)\n",
                double(floodBytes) / 1e6 / run.seconds, static_cast<long long>(floodBytes),
                run.seconds, static_cast<long long>(run.events), throughputTargetMBs);
}

void measureIdle(QCoreApplication &app, serial::CommControl &control)
{
    control.put(dispid::RThreshold, Variant::fromInt16(1));
    control.put(dispid::PortOpen, Variant::fromBool(true));
    // Let the time of the phases before settle: the kernel books CPU time in whole ticks,
    // some of them after the fact.
    QTimer::singleShot(idleSettleMs, &app, &QCoreApplication::quit);
    app.exec();
    const long long before = cpuTicks();
    QTimer::singleShot(idleSeconds * 1000, &app, &QCoreApplication::quit);
    app.exec();
    const long long after = cpuTicks();
    control.put(dispid::PortOpen, Variant::fromBool(false));
    std::printf("idle CPU: %lld ticks in %d s with the port open, %ld ticks a second "
                "(target: 0 ticks)\n",
                after - before, idleSeconds, sysconf(_SC_CLK_TCK));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const Line line = openLine();
    serial::CommControl control;
    control.initNew();
    control.put(dispid::CommPort, Variant::fromInt16(2));
    std::printf("serial control on %s, receive buffer %d bytes\n", ttyname(line.slave),
                int(control.get(dispid::InBufferSize).toInt16()));
    // The pseudo-terminal moves bytes in a kernel worker thread: on a busy machine the
    // latencies measure the scheduler more than the control.
    double load[1] = {};
    if (getloadavg(load, 1) == 1)
        std::printf("machine load average (1 min): %.2f on %ld processors\n", load[0],
                    sysconf(_SC_NPROCESSORS_ONLN));

    measureLatency(app, control, line);
    measureThroughput(control, line);
    measureIdle(app, control);
    return 0;
}
