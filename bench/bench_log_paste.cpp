// SPDX-License-Identifier: GPL-3.0-or-later
// A paste of one long line of words, 4 and 20 million characters, into the log of a fresh
// serialtry under X (see LogBench.h): how long a click on "close com2" waits behind it,
// xdotool's starts included, the CPU serialtry used meanwhile and its peak resident memory.
// (Words: Qt lays out a line with no place to break it in a time that grows with the square of
// its length, 13 s for 400,000 characters on this busy machine, whatever the log does.) The exit
// code is 0 unless a measurement could not be made.
#include "CpuUse.h"
#include "LogBench.h"
#include "ProcessMemory.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>

#include <cstdio>

using namespace logbench;
using namespace std::chrono_literals;

namespace {

// Runs this process's event loop until `done` holds or `limit` passes; false if it did not hold.
// serialtry takes the clipboard from this process, which must answer meanwhile.
template <typename Done> bool serveUntil(Done done, std::chrono::milliseconds limit)
{
    QEventLoop loop;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    tick.start(2);
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

void pasteInto(const XDriver &x, qsizetype characters)
{
    PtyPair line(2);
    Program serialtry;
    startSerialtry(x, serialtry, line);
    const Memory start = memoryOf(serialtry.pid());
    const QString words = QStringLiteral("lorem ipsum dolor sit amet, consectetur adipiscing ");
    QString text = words.repeated(characters / words.size() + 1);
    text.truncate(characters);
    QGuiApplication::clipboard()->setText(text);
    x.click(serialtry.window, QStringLiteral("Memo1"));
    const double cpuBefore = processUsage(pid_t(serialtry.pid())).cpuSeconds;
    QElapsedTimer clock;
    clock.start();
    QProcess keys;
    x.start(keys, {QStringLiteral("key"), QStringLiteral("ctrl+v")});
    serveUntil([&] { return keys.state() == QProcess::NotRunning; }, 10s);
    QProcess clicker;
    x.start(clicker, XDriver::clickArguments(serialtry.window, QStringLiteral("Button2")));
    const bool closed = serveUntil(
        [&] {
            return clicker.state() == QProcess::NotRunning &&
                   !holdsDevice(serialtry.pid(), line.slavePath());
        },
        120s);
    const double seconds = double(clock.elapsed()) / 1000;
    const double cpu = processUsage(pid_t(serialtry.pid())).cpuSeconds - cpuBefore;
    const Memory after = memoryOf(serialtry.pid());
    std::printf("  %5.1f MB: a click after Ctrl+V taken after %.2f s%s (target: within 0.5 s), "
                "%.2f s of serialtry's CPU; resident %ld MiB (at start %ld), peak %ld MiB   "
                "(target: under 200 MB)\n",
                double(characters) / 1e6, seconds, closed ? "" : " (NOT TAKEN)", cpu,
                after.resident, start.resident, after.peak);
}

} // namespace

int main(int argc, char *argv[])
{
    const XSession display(argc, argv);
    std::printf("a paste of one long line of words into the log of a fresh serialtry:\n");
    for (const qsizetype characters : {4'000'000, 20'000'000})
        pasteInto(display.x(), characters);
    printLoad();
    return 0;
}
