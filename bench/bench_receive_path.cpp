// SPDX-License-Identifier: GPL-3.0-or-later
// The whole receive path as a user meets it: the main window (offscreen), the real serial
// control and a pseudo-terminal whose master end plays the far end of the line.
//   1. latency from the far end's write to the line being in the log (threshold 20,
//      20-byte replies), p50 and p99 over 1,000 exchanges, each reply taken as one after a
//      quiet spell (the log puts a line in at once then; replies that follow it closer than
//      the log's batch interval wait for the batch);
//   2. a 50 MB flood into the log: throughput, every byte checked, resident memory;
//   3. CPU ticks over 10 s idle with the port open.
// `bench_receive_path profile [N] [hidden]` instead runs N receive events of 64-byte lines
// through the window, for a run under callgrind:
//   valgrind --tool=callgrind --instr-atstart=no bench_receive_path profile 2000
// counts only those events, each line laid out and painted as in the window on the screen;
// adding
//   "--toggle-collect=toolkit::Memo::appendLine(QString const&, std::optional<toolkit::LineStamp>
//   const&)"
// leaves out what the log itself does with the line. "hidden" keeps the window hidden, so that
// nothing is painted; its log then never gets its width, and lays out each line in a strip a
// few characters wide.
#include "Flood.h"
#include "LoggedFlood.h"
#include "Percentile.h"
#include "ProcessMemory.h"
#include "PtyPair.h"
#include "Unit1_1.h"
#include "serial/control/Registration.h"
#include "toolkit/Application.h"
#include "toolkit/Memo.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTimer>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#define RUNNING_ON_VALGRIND 0
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/times.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int exchanges = 1000;
constexpr qsizetype replySize = 20;
constexpr qsizetype floodBytes = 50 * 1000 * 1000;
constexpr int idleSeconds = 10;
constexpr int profileWarmUp = 200;
constexpr int profileEventsDefault = 2000;
constexpr qsizetype profileLineSize = 64;

clock_t cpuTicks()
{
    tms t{};
    ::times(&t);
    return t.tms_utime + t.tms_stime;
}

// CPU time of the calling thread: the GUI thread, without the flood's writer.
double threadCpuSeconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    toolkit::Application application(argc, argv);
    serial::registerCommControl();
    int failures = 0;
    toolkit::Application::setErrorReporter([&](const QString &, const QString &text) {
        std::fprintf(stderr, "error report: %s\n", qPrintable(text));
        ++failures;
    });

    PtyPair line(2); // the window opens COM2
    const bool profile = argc > 1 && std::strcmp(argv[1], "profile") == 0;
    const bool hidden = profile && argc > 3 && std::strcmp(argv[3], "hidden") == 0;
    TForm1 form;
    if (!hidden)
        form.show();
    form.Button1->click();
    if (!form.Comm1->PortOpen()) {
        std::fprintf(stderr, "could not open %s\n", qPrintable(line.slavePath()));
        return 2;
    }

    if (profile) {
        const int events = argc > 2 ? std::max(1, std::atoi(argv[2])) : profileEventsDefault;
        form.Comm1->setRThreshold(1);
        // Each line goes in as it comes, as a line after a quiet spell does.
        form.Memo1->setBatchInterval(std::chrono::milliseconds::zero());
        const QByteArray message(profileLineSize - 2, 'p');
        const QByteArray lineBytes = message + "\r\n";
        double cpu = 0;
        for (int i = 0; i < profileWarmUp + events; ++i) {
            if (i == profileWarmUp) {
                CALLGRIND_START_INSTRUMENTATION;
                cpu = threadCpuSeconds();
            }
            const int before = form.Memo1->document()->revision();
            line.write(lineBytes);
            // Each line is one receive event: the next is written once it is in the log.
            while (form.Memo1->document()->revision() == before)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        cpu = threadCpuSeconds() - cpu;
        CALLGRIND_STOP_INSTRUMENTATION;
        const QString last = form.Memo1->document()->lastBlock().previous().text();
        const bool intact = last == QLatin1String("Receive>>>") + QLatin1String(message);
        std::printf("receive events of %lld-byte lines into the %s window: %d, each %s\n",
                    qlonglong(profileLineSize), hidden ? "hidden" : "shown", events,
                    intact ? "intact" : "WRONG");
        if (!RUNNING_ON_VALGRIND)
            std::printf("  GUI thread CPU per receive event, the log included: %.1f us\n",
                        cpu * 1e6 / events);
        form.Button2->click();
        return intact && failures == 0 ? 0 : 1;
    }
    form.Comm1->setRThreshold(replySize);

    // 1. Latency. The exchanges follow each other at once, so the log would batch them.
    form.Memo1->setBatchInterval(std::chrono::milliseconds::zero());
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    qint64 arrived = 0;
    QElapsedTimer clock;
    QObject::connect(form.Memo1, &QPlainTextEdit::textChanged, &loop, [&] {
        arrived = clock.nsecsElapsed();
        loop.quit();
    });
    std::vector<double> micros;
    const QByteArray reply(replySize, 'r');
    for (int i = 0; i < exchanges; ++i) {
        arrived = -1;
        clock.start();
        line.write(reply);
        timeout.start(5000);
        loop.exec();
        timeout.stop();
        if (arrived < 0) {
            std::fprintf(stderr, "exchange %d: no line within 5 s\n", i);
            return 1;
        }
        micros.push_back(double(arrived) / 1000.0);
    }
    QObject::disconnect(form.Memo1, &QPlainTextEdit::textChanged, &loop, nullptr);
    std::printf("receive path latency, far-end write to line in the log (%d exchanges of %lld "
                "bytes, each as after a quiet spell):\n",
                exchanges, qlonglong(replySize));
    std::printf("  p50 %.1f us\n  p99 %.1f us   (target: under 1000 us)\n",
                percentile(micros, 0.50), percentile(micros, 0.99));

    // 2. Flood: a writer thread fills the line as fast as the pty takes it. The log keeps only
    // its newest lines, so each entry is checked as the log takes it.
    form.Memo1->setBatchInterval(toolkit::Memo::defaultBatchInterval);
    form.Memo1->clear();
    // A threshold of one byte, as a one-character send sets: with the exchanges' threshold of a
    // reply's length, a last read shorter than that would wait for bytes that never come.
    form.Comm1->setRThreshold(1);
    const long rssBefore = memoryOf(QCoreApplication::applicationPid()).resident;
    std::atomic<bool> written{false};
    std::atomic<bool> stop{false};
    const double floodCpuBefore = threadCpuSeconds();
    clock.start();
    std::thread writer([&] {
        Flood flood(floodBytes);
        while (!stop && !flood.writeTo(line.masterFd())) {
            pollfd p{line.masterFd(), POLLOUT, 0};
            ::poll(&p, 1, 100);
        }
        written = flood.sent() == floodBytes;
    });
    LoggedFlood checked(form.Memo1->document(), floodBytes, floodBytes, [&] { loop.quit(); });
    timeout.start(300000);
    loop.exec();
    timeout.stop();
    checked.stop();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    const double floodCpu = threadCpuSeconds() - floodCpuBefore;
    if (checked.checked() < floodBytes)
        std::fprintf(stderr, "flood: only %lld bytes logged within 300 s\n",
                     qlonglong(checked.checked()));
    stop = true;
    writer.join();
    const long rssAfter = memoryOf(QCoreApplication::applicationPid()).resident;
    const bool intact = checked.intact() && checked.checked() == floodBytes && written;
    std::printf("flood of %lld bytes into the log: %.2f MB/s over %.2f s, %lld receive events, "
                "%d lines kept   (target: at least 1 MB/s)\n",
                qlonglong(floodBytes), double(floodBytes) / 1e6 / seconds, seconds,
                qlonglong(checked.entries()), form.Memo1->blockCount());
    std::printf("  every byte in order in the log: %s%s\n", intact ? "yes" : "NO",
                checked.marked() ? "" : " (an entry without its marker)");
    std::printf("  GUI thread CPU: %.2f s, %.1f us per receive event, the log included\n", floodCpu,
                floodCpu * 1e6 / double(std::max<qint64>(1, checked.entries())));
    std::printf("  resident memory: %ld MiB before, %ld MiB after\n", rssBefore, rssAfter);

    // 3. Idle.
    // Let the flood's last repaints and frees settle before counting.
    form.Memo1->clear();
    timeout.start(1000);
    loop.exec();
    const clock_t before = cpuTicks();
    timeout.start(idleSeconds * 1000);
    loop.exec();
    std::printf("CPU ticks over %d s idle with the port open: %ld   (target: 0; %ld ticks/s)\n",
                idleSeconds, long(cpuTicks() - before), ::sysconf(_SC_CLK_TCK));

    form.Button2->click();
    return failures == 0 && intact ? 0 : 1;
}
