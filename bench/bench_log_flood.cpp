// SPDX-License-Identifier: GPL-3.0-or-later
// Floods of 10 MB into the receive log (see LogBench.h), written as fast as the program takes
// them: into serialtry and beside it into CuteCom, their CPU; into this process's own window,
// every byte checked in the log, and a click on "close com2" during the flood; into serialtry
// without and with --capture, in turns, the CPU the capture costs.
// `bench_log_flood beside` runs only the floods into serialtry and CuteCom, `bench_log_flood
// window` only the flood into this process's window, `bench_log_flood capture` only the floods
// without and with a capture; no argument runs all three. Arguments after "--" go to the
// serialtry started (--times --hex); this process's window runs without them. The exit code is
// 0 unless a measurement could not be made or the flood lost or changed a byte.
#include "CpuUse.h"
#include "Flood.h"
#include "LogBench.h"
#include "LoggedFlood.h"
#include "Percentile.h"
#include "ProcessMemory.h"
#include "Unit1_1.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>

#include <cstdio>
#include <poll.h>
#include <vector>

using namespace logbench;
using namespace std::chrono_literals;

namespace {

// 10 MB into `program` on `line`, as fast as it takes it: the CPU it used, printed.
double floodInto(PtyPair &line, const Program &program, const char *name, const char *target)
{
    const double before = processUsage(pid_t(program.pid())).cpuSeconds;
    QElapsedTimer clock;
    clock.start();
    Flood written(floodBytes);
    while (!written.writeTo(line.masterFd())) {
        pollfd p{line.masterFd(), POLLOUT, 0};
        ::poll(&p, 1, 100);
    }
    waitUntilTaken(line, program.pid());
    const double cpu = processUsage(pid_t(program.pid())).cpuSeconds - before;
    const Memory memory = memoryOf(program.pid());
    std::printf("  %-9s CPU %.2f s, taken in about %.1f s; resident memory after it %ld MiB "
                "(peak %ld MiB)%s\n",
                name, cpu, double(clock.elapsed()) / 1000, memory.resident, memory.peak, target);
    return cpu;
}

// 10 MB into both programs, one after the other, as fast as each takes it: the CPU each used.
void childFlood(const XDriver &x, const QStringList &arguments)
{
    std::printf("a flood of %lld bytes into the log, as fast as the program takes it:\n",
                qlonglong(floodBytes));
    printSerialtryArguments(arguments);
    SideBySide both(x, arguments);
    const double plain =
        floodInto(both.ours, both.serialtry, "serialtry", "   (target: under 200 MB)");
    if (both.withCutecom) {
        const double theirCpu = floodInto(both.theirs, both.cutecom, "CuteCom", "");
        std::printf("  CPU serialtry / CuteCom: %.2f   (target: at most 0.5)\n", plain / theirCpu);
    }
    printLoad();
}

// The same flood into a fresh serialtry, in turns without and with a capture of the session
// running to a file on disk: the median CPU of each and their ratio, and what the capture's own
// writer thread used. The order changes from turn to turn, so that a machine that grows busier
// or quieter during the run weighs on both alike.
void captureFlood(const XDriver &x, int turns, const QStringList &arguments)
{
    std::printf("a flood of %lld bytes into the log, %d turns without and with --capture:\n",
                qlonglong(floodBytes), turns);
    printSerialtryArguments(arguments);
    std::vector<double> plain;
    std::vector<double> captured;
    std::vector<double> writer;
    qint64 captureSize = 0;
    // The window's thread (named after the program) on its own: the capture hands it each
    // read, which is all it adds there.
    std::vector<double> windowPlain;
    std::vector<double> windowCaptured;
    const auto without = [&] {
        PtyPair line(2);
        Program program;
        startSerialtry(x, program, line, arguments);
        const double before = namedThreadCpuSeconds(pid_t(program.pid()), "serialtry");
        plain.push_back(floodInto(line, program, "without", ""));
        windowPlain.push_back(namedThreadCpuSeconds(pid_t(program.pid()), "serialtry") - before);
    };
    const auto with = [&] {
        PtyPair line(2);
        Program program;
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("flood.capture"));
        startSerialtry(x, program, line,
                       arguments + QStringList{QStringLiteral("--capture"), file});
        const pid_t pid = pid_t(program.pid());
        const double writerBefore = namedThreadCpuSeconds(pid, "capture");
        const double windowBefore = namedThreadCpuSeconds(pid, "serialtry");
        captured.push_back(floodInto(line, program, "with", ""));
        writer.push_back(namedThreadCpuSeconds(pid, "capture") - writerBefore);
        windowCaptured.push_back(namedThreadCpuSeconds(pid, "serialtry") - windowBefore);
        std::printf("            of which the capture's writer thread %.3f s\n", writer.back());
        captureSize = QFileInfo(file).size();
    };
    for (int turn = 0; turn < turns; ++turn) {
        if (turn % 2 == 0) {
            without();
            with();
        } else {
            with();
            without();
        }
    }
    std::printf("  median CPU without %.2f s, with %.2f s: with / without %.2f   (target: at "
                "most 1.10; a capture file holds %lld bytes)\n",
                median(plain), median(captured), median(captured) / median(plain),
                qlonglong(captureSize));
    std::printf("  the writer thread alone: median %.3f s, %.1f %% of the flood without a "
                "capture\n",
                median(writer), 100 * median(writer) / median(plain));
    std::printf("  the window's thread alone: median %.2f s without, %.2f s with a capture: "
                "%.2f\n",
                median(windowPlain), median(windowCaptured),
                median(windowCaptured) / median(windowPlain));
    printLoad();
}

// 10 MB into this process's own window, every byte checked as the log takes it; meanwhile a
// click on "close com2" must get through.
int ownFlood(const XDriver &x)
{
    PtyPair line(2);
    TForm1 form;
    form.show();
    form.Button1->click();
    if (!form.Comm1->PortOpen())
        fail("the window could not open its port for the flood");
    form.Comm1->setRThreshold(1); // what a one-character send sets
    QTextDocument *log = form.Memo1->document();

    // Twice the checked bytes go out, so that the flood still runs when the click comes.
    Flood written(3 * floodBytes);
    QSocketNotifier writable(line.masterFd(), QSocketNotifier::Write);
    QObject::connect(&writable, &QSocketNotifier::activated, &writable, [&] {
        if (written.writeTo(line.masterFd()))
            writable.setEnabled(false);
    });
    QElapsedTimer clock;
    clock.start();
    const double cpuBefore = cpuSeconds();

    double floodSeconds = 0;
    double cpu = 0;
    QEventLoop loop;
    LoggedFlood checked(log, 3 * floodBytes, floodBytes, [&] {
        floodSeconds = double(clock.nsecsElapsed()) / 1e9;
        cpu = cpuSeconds() - cpuBefore;
        loop.quit();
    });
    QTimer::singleShot(300s, &loop, &QEventLoop::quit);
    loop.exec();
    checked.stop();
    const bool intact = checked.intact();

    double clickMs = -1;
    if (intact) {
        QObject::connect(form.Button2, &QPushButton::clicked, &loop, [&] {
            clickMs = double(clock.nsecsElapsed()) / 1e6;
            loop.quit();
        });
        QProcess clicker;
        clock.start();
        x.start(clicker, XDriver::clickArguments(form.winId(), QStringLiteral("Button2")));
        QTimer::singleShot(10s, &loop, &QEventLoop::quit);
        loop.exec();
        clicker.waitForFinished();
    }
    const bool closed = !form.Comm1->PortOpen();
    std::printf("a flood of %lld bytes into this process's own window: %.2f MB/s, %.2f s of CPU "
                "(writing included)\n",
                qlonglong(floodBytes),
                floodSeconds > 0 ? double(floodBytes) / 1e6 / floodSeconds : 0.0, cpu);
    std::printf("  every byte in order in the log: %s (%lld checked%s); %d lines kept\n",
                intact ? "yes" : "NO", qlonglong(checked.checked()),
                checked.marked() ? "" : ", an entry without its marker", form.Memo1->blockCount());
    if (clickMs >= 0)
        std::printf("  click on \"close com2\" during the flood: port %s after %.0f ms, xdotool's "
                    "start included   (target: within 200 ms)\n",
                    closed ? "closed" : "STILL OPEN", clickMs);
    else
        std::printf("  click on \"close com2\" during the flood: NOT TAKEN within 10 s\n");
    printLoad();
    return intact && closed ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    const QStringList serialtryArguments = takeSerialtryArguments(argc, argv);
    const QByteArray part = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (!part.isEmpty() && part != "beside" && part != "window" && part != "capture") {
        std::fprintf(stderr, "usage: bench_log_flood [beside|window|capture] [-- serialtry's "
                             "arguments]\n");
        return 2;
    }
    const XSession display(argc, argv);
    int result = 0;
    if (part.isEmpty() || part == "beside")
        childFlood(display.x(), serialtryArguments);
    if (part.isEmpty() || part == "window")
        result |= ownFlood(display.x());
    if (part.isEmpty() || part == "capture")
        captureFlood(display.x(), 7, serialtryArguments);
    return result;
}
