// SPDX-License-Identifier: GPL-3.0-or-later
// What a session capture costs: a 10 MB flood through the serial control on a pseudo-terminal
// (default 1024-byte receive buffer, RThreshold 1, every byte checked), driven by the event
// loop as the program drives it, with no capture and with one to a file on disk, in turns.
// The figure is the CPU time of the whole process (every thread, the capture's writer too)
// per flood, the median of the turns, and the ratio of the two (target: at most 1.10).
#include "CpuUse.h"
#include "Flood.h"
#include "Percentile.h"
#include "PtyPair.h"
#include "serial/CommConstants.h"
#include "serial/control/CommControl.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace {

using automation::Variant;
namespace dispid = serial::dispid;

constexpr qint64 floodBytes = 10'000'000;
constexpr int turns = 9;
constexpr double targetRatio = 1.10;

struct Run {
    double cpu = 0;
    double wall = 0;
};

Run flood(serial::CommControl &control, int master)
{
    Flood flood(floodBytes);
    control.put(dispid::RThreshold, Variant::fromInt16(1));
    control.put(dispid::PortOpen, Variant::fromBool(true));
    const double before = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    floodThrough(control, master, flood);
    control.put(dispid::PortOpen, Variant::fromBool(false)); // the capture writes out here
    Run run{cpuSeconds() - before, double(clock.nsecsElapsed()) / 1e9};
    if (!flood.intact()) {
        std::printf("FAILED: the bytes received differ from those sent\n");
        std::exit(1);
    }
    return run;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const PtyPair pty(2);
    if (!pty.isValid()) {
        std::perror("openpty");
        return 1;
    }
    const int master = pty.masterFd();
    // The capture goes where the user's files go, not to a memory file system.
    QTemporaryDir dir(QDir::homePath() + QStringLiteral("/.serialtry-bench-XXXXXX"));
    if (!dir.isValid()) {
        std::printf("FAILED: cannot make a folder for the capture\n");
        return 1;
    }
    const QString path = dir.filePath(QStringLiteral("flood.capture"));

    serial::Capture capture;
    serial::CommControl control(&capture);
    control.initNew();
    control.put(dispid::CommPort, Variant::fromInt16(2));
    double load[1] = {};
    if (getloadavg(load, 1) == 1)
        std::printf("machine load average (1 min): %.2f on %ld processors\n", load[0],
                    sysconf(_SC_NPROCESSORS_ONLN));
    flood(control, master); // warms up the caches and the pty

    std::vector<double> without;
    std::vector<double> with;
    for (int turn = 0; turn < turns; ++turn) {
        const Run plain = flood(control, master);
        without.push_back(plain.cpu);
        QFile::remove(path);
        capture.start(path);
        const Run captured = flood(control, master);
        capture.stop();
        with.push_back(captured.cpu);
        std::printf("turn %d: %.3f s CPU (%.2f s) without a capture, %.3f s CPU (%.2f s) with "
                    "one, %.1f MB written\n",
                    turn + 1, plain.cpu, plain.wall, captured.cpu, captured.wall,
                    double(QFileInfo(path).size()) / 1e6);
    }
    const double ratio = median(with) / median(without);
    std::printf("10 MB flood CPU, median of %d: %.3f s without a capture, %.3f s with one: "
                "x%.3f (target: at most x%.2f)\n",
                turns, median(without), median(with), ratio, targetRatio);
    return 0;
}
