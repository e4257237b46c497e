// SPDX-License-Identifier: GPL-3.0-or-later
// serialtry's resident memory under X (see LogBench.h), a fresh program for each stream: after
// 100,000 lines of 64 bytes at 1,000 a second, after 100,000 reads of 1 KB without line breaks
// at 500 a second, and after 10,000 at 50 a second; after each of the first two, Select All and
// Copy of the full log, and how long a click waits behind them.
// `bench_log_memory copy` runs only the first stream with its Select All and Copy. Arguments
// after "--" go to serialtry (--times --hex). The exit code is 0 unless a measurement could not
// be made.
#include "CpuUse.h"
#include "Flood.h"
#include "LogBench.h"
#include "ProcessMemory.h"

#include <QElapsedTimer>

#include <cstdio>
#include <poll.h>
#include <thread>

using namespace logbench;
using namespace std::chrono_literals;

namespace {

// One of the streams into a fresh serialtry: `count` writes of `bytes` each, at `rate` a
// second.
enum class Stream { Lines, LongReads };

void memoryAfter(const XDriver &x, Stream stream, int count, int rate, bool thenCopy,
                 const QStringList &arguments)
{
    PtyPair line(2);
    Program serialtry;
    startSerialtry(x, serialtry, line, arguments);
    const Memory start = memoryOf(serialtry.pid());
    Flood reads(qint64(count) * 1024);
    auto next = Clock::now();
    for (int i = 0; i < count; ++i) {
        if (stream == Stream::Lines) {
            writeAll(line.masterFd(), deviceLine);
        } else {
            while (!reads.writeTo(line.masterFd(), qint64(i + 1) * 1024)) {
                pollfd p{line.masterFd(), POLLOUT, 0};
                ::poll(&p, 1, 100);
            }
        }
        next += std::chrono::microseconds(1'000'000 / rate);
        std::this_thread::sleep_until(next);
        // Behind by a second (a busy machine): go on at the rate, not in a burst.
        if (Clock::now() > next + 1s)
            next = Clock::now();
    }
    waitUntilTaken(line, serialtry.pid());
    const Memory after = memoryOf(serialtry.pid());
    std::printf("  %6d %s at %4d/s: resident %ld MiB (at start %ld, peak %ld)   (target: under "
                "200 MB)\n",
                count,
                stream == Stream::Lines ? "lines of 64 bytes ending CR LF"
                                        : "reads of 1 KB, no line breaks",
                rate, after.resident, start.resident, after.peak);
    if (!thenCopy)
        return;
    // Select All and Copy of the full log, then a click on "close com2": how long until the
    // port is closed, xdotool's start included.
    x.click(serialtry.window, QStringLiteral("Memo1"));
    const double cpuBefore = processUsage(pid_t(serialtry.pid())).cpuSeconds;
    QElapsedTimer clock;
    clock.start();
    x.run({QStringLiteral("key"), QStringLiteral("ctrl+a"), QStringLiteral("ctrl+c")});
    x.click(serialtry.window, QStringLiteral("Button2"));
    while (holdsDevice(serialtry.pid(), line.slavePath()) && clock.elapsed() < 30000)
        std::this_thread::sleep_for(5ms);
    const double cpu = processUsage(pid_t(serialtry.pid())).cpuSeconds - cpuBefore;
    const Memory copied = memoryOf(serialtry.pid());
    std::printf("    then Select All and Copy, and a click on \"close com2\": taken after %lld ms "
                "(target: within 500 ms), %.0f ms of serialtry's CPU, xdotool's starts "
                "included; resident %ld MiB, peak %ld MiB\n",
                qlonglong(clock.elapsed()), cpu * 1000, copied.resident, copied.peak);
}

} // namespace

int main(int argc, char *argv[])
{
    const QStringList serialtryArguments = takeSerialtryArguments(argc, argv);
    const QByteArray part = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (!part.isEmpty() && part != "copy") {
        std::fprintf(stderr, "usage: bench_log_memory [copy] [-- serialtry's arguments]\n");
        return 2;
    }
    const XSession display(argc, argv);
    std::printf("resident memory of serialtry under X, a fresh program for each stream:\n");
    printSerialtryArguments(serialtryArguments);
    memoryAfter(display.x(), Stream::Lines, 100'000, 1000, true, serialtryArguments);
    if (part.isEmpty()) {
        memoryAfter(display.x(), Stream::LongReads, 100'000, 500, true, serialtryArguments);
        memoryAfter(display.x(), Stream::LongReads, 10'000, 50, false, serialtryArguments);
    }
    printLoad();
    return 0;
}
