// SPDX-License-Identifier: GPL-3.0-or-later
// The time until a line is on the screen, in serialtry and beside it in CuteCom (see
// LogBench.h): 64-byte lines at 10, 50 and 200 a second. For each, the time from the write on
// the pty's master to the first report of the X DAMAGE extension on the program's log after it
// (what the user waits for the line to be on the screen), p50 and p99; and the CPU each program
// used meanwhile, with how often its threads went to sleep and were woken (on a virtual machine
// each wake-up costs CPU time of its own, about ten microseconds here). The programs take
// turns, each fed while the others idle. Arguments after "--" go to serialtry (--times --hex);
// with them, a second serialtry without them takes its turns too, and what they cost is the
// one against the other: the turns are short and come in both orders, again and again, so that
// the machine's own drift (a virtual machine's CPU is not always as fast) falls on both alike.
// The exit code is 0 unless a measurement could not be made.
#include "CpuUse.h"
#include "DamageWatch.h"
#include "LogBench.h"
#include "Percentile.h"

#include <QString>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

using namespace logbench;
using namespace std::chrono_literals;

namespace {

constexpr int rates[] = {10, 50, 200};
constexpr int secondsPerRate = 20;

// Latency p50/p99 in ms from each write to the first report after it.
std::pair<double, double> latency(const std::vector<Clock::time_point> &writes,
                                  const std::vector<Clock::time_point> &reports, int *unseen)
{
    std::vector<double> ms;
    *unseen = 0;
    for (const auto &write : writes) {
        const auto after = std::lower_bound(reports.begin(), reports.end(), write);
        if (after == reports.end()) {
            ++*unseen;
            continue;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(*after - write).count());
    }
    return {percentile(ms, 0.5), percentile(ms, 0.99)};
}

// How many times the reports say the window was drawn: the rectangles of one paint come
// within a few milliseconds of each other, and paints lie at least a frame apart.
int paints(const std::vector<Clock::time_point> &reports)
{
    int count = 0;
    for (size_t i = 0; i < reports.size(); ++i) {
        if (i == 0 || reports[i] - reports[i - 1] > 4ms)
            ++count;
    }
    return count;
}

} // namespace

int main(int argc, char *argv[])
{
    const QStringList serialtryArguments = takeSerialtryArguments(argc, argv);
    const XSession display(argc, argv);
    std::printf("write-to-painted latency of 64-byte lines (X DAMAGE on the log), %d s a rate "
                "for each program in turns, and the CPU used meanwhile:\n",
                secondsPerRate);
    printSerialtryArguments(serialtryArguments);
    SideBySide both(display.x(), serialtryArguments);
    std::vector<Program *> programs{&both.serialtry};
    std::vector<PtyPair *> lines{&both.ours};
    std::vector<QString> names{QStringLiteral("serialtry")};
    Program plain;
    PtyPair plainLine(4);
    const bool againstPlain = !serialtryArguments.isEmpty();
    if (againstPlain) {
        names[0] += u' ' + serialtryArguments.join(u' ');
        // Each where the other does not cover what it draws: the first moves down out of the
        // way before the second comes up where the first was.
        display.x().run({QStringLiteral("windowmove"), QString::number(both.serialtry.window),
                         QStringLiteral("0"), QStringLiteral("600")});
        startSerialtry(display.x(), plain, plainLine);
        programs.push_back(&plain);
        lines.push_back(&plainLine);
        names.push_back(QStringLiteral("serialtry"));
    }
    if (both.withCutecom) {
        programs.push_back(&both.cutecom);
        lines.push_back(&both.theirs);
        names.push_back(QStringLiteral("CuteCom"));
    }

    std::optional<DamageWatch> damage;
    try {
        damage.emplace();
    } catch (const std::exception &e) {
        fail(e.what());
    }
    for (Program *program : programs)
        damage->watch(program->window);
    // A line each first, so both logs have painted once; then what changes by itself (the
    // caret in a line edit) while nothing comes.
    for (PtyPair *line : lines)
        writeAll(line->masterFd(), deviceLine);
    std::this_thread::sleep_for(1s);
    for (Program *program : programs)
        damage->learnIdle(program->window, true);
    std::this_thread::sleep_for(3s);
    for (Program *program : programs)
        damage->learnIdle(program->window, false);

    // Each program is fed alone, in turns (serialtry, CuteCom, CuteCom, serialtry), the others
    // idle meanwhile: on a machine of two processors, one program's paints and its trips to
    // the X server change what the other's CPU time reads, by as much as twice. Against a plain
    // serialtry, the turns go round five times, two seconds each.
    std::vector<size_t> turns;
    for (int round = 0; round < (againstPlain ? 5 : 1); ++round) {
        for (size_t p = 0; p < programs.size(); ++p)
            turns.push_back(p);
        for (size_t p = programs.size(); p-- > 0;)
            turns.push_back(p);
    }
    if (programs.size() == 1)
        turns = {0};
    const auto turnLength = std::chrono::seconds(secondsPerRate) * programs.size() / turns.size();
    for (const int rate : rates) {
        for (Program *program : programs)
            damage->clear(program->window);
        std::vector<std::vector<Clock::time_point>> writes(programs.size());
        std::vector<double> cpu(programs.size());
        std::vector<long long> wakeUps(programs.size());
        for (const size_t p : turns) {
            const ProcessUsage before = processUsage(pid_t(programs[p]->pid()));
            const int count = int(rate * turnLength / 1s);
            auto next = Clock::now();
            for (int i = 0; i < count; ++i) {
                writeAll(lines[p]->masterFd(), deviceLine);
                writes[p].push_back(Clock::now());
                next += std::chrono::microseconds(1'000'000 / rate);
                std::this_thread::sleep_until(next);
            }
            std::this_thread::sleep_for(500ms); // the last paints
            const ProcessUsage after = processUsage(pid_t(programs[p]->pid()));
            cpu[p] += after.cpuSeconds - before.cpuSeconds;
            wakeUps[p] += after.voluntarySwitches - before.voluntarySwitches;
        }
        std::printf("  %3d lines/s:\n", rate);
        std::vector<double> p50s(programs.size());
        for (size_t p = 0; p < programs.size(); ++p) {
            int unseen = 0;
            const std::vector<Clock::time_point> reports = damage->reports(programs[p]->window);
            const auto [p50, p99] = latency(writes[p], reports, &unseen);
            p50s[p] = p50;
            const double lines = double(writes[p].size());
            std::printf("    %-9s painted after p50 %5.1f ms, p99 %5.1f ms%s; %.0f paints a "
                        "second; CPU %.2f s (%.0f us a line), %.1f wake-ups a line%s\n",
                        qPrintable(names[p]), p50, p99,
                        unseen ? qPrintable(QStringLiteral(" (%1 lines never seen)").arg(unseen))
                               : "",
                        double(paints(reports)) / secondsPerRate, cpu[p], cpu[p] * 1e6 / lines,
                        double(wakeUps[p]) / lines,
                        names[p].startsWith(u"serialtry") ? "   (target: p99 at most 50 ms)" : "");
        }
        if (againstPlain)
            std::printf("    %s against serialtry: CPU %+.0f %%, p50 lag %+.0f %%   (target: "
                        "each at most +10 %%)\n",
                        qPrintable(names[0]), (cpu[0] / cpu[1] - 1) * 100,
                        (p50s[0] / p50s[1] - 1) * 100);
        if (both.withCutecom)
            std::printf("    CPU %s / CuteCom: %.2f   (target: at most 0.5)\n",
                        qPrintable(names[0]), cpu[0] / cpu.back());
    }
    printLoad();
    return 0;
}
