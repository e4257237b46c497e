// SPDX-License-Identifier: GPL-3.0-or-later
// serialtry --script against the demo line (a pseudo-terminal that echoes), beside the floor, a
// minimal C program doing the same with termios alone (ping_termios.c), and beside what people
// use today, pexpect over pyserial (ping_pexpect.py), in one run. Each does 1,000 ping
// exchanges: send "ping", wait until "ping" is back. Each runs under serialtry-demo-line with
// 0 and with 1,000 exchanges, nine times in turn; the difference of the medians over 1,000 is
// what an exchange costs, in wall time (what a script waits) and in CPU time (of the program
// and the demo line together, which a busy machine disturbs less), and the 0-exchange run is
// the start-up, the demo line's own included. Prints one line per contender; the exit code is
// 0 unless a run failed.
#include "Percentile.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

#include <sys/resource.h>

namespace {

constexpr int exchanges = 1000;
constexpr int rounds = 9;
constexpr int finishMs = 120000;
const QString python = QStringLiteral("/usr/bin/python3");

struct Contender {
    const char *name;
    // The program and its arguments for a run of `count` exchanges.
    std::function<QStringList(int count)> command;
};

struct Times {
    double wallMs = 0;
    double cpuMs = 0;
};

// The CPU time of the children that have ended so far, in ms.
double childrenCpuMs()
{
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    const auto ms = [](const timeval &t) {
        return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3;
    };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The times of one run under the demo line; nothing when it failed (said on stdout).
std::optional<Times> timeRun(const QStringList &command)
{
    QProcess run;
    run.setProcessChannelMode(QProcess::SeparateChannels);
    run.setStandardOutputFile(QProcess::nullDevice());
    const double cpuBefore = childrenCpuMs();
    QElapsedTimer clock;
    clock.start();
    run.start(QStringLiteral(DEMO_LINE_PROGRAM), command);
    if (!run.waitForFinished(finishMs) || run.exitStatus() != QProcess::NormalExit ||
        run.exitCode() != 0) {
        std::printf("FAILED: %s: exit %d\n%s\n", qPrintable(command.join(u' ')), run.exitCode(),
                    run.readAllStandardError().constData());
        return std::nullopt;
    }
    return Times{double(clock.nsecsElapsed()) / 1e6, childrenCpuMs() - cpuBefore};
}

bool pexpectIsThere()
{
    QProcess check;
    check.start(python, {QStringLiteral("-c"), QStringLiteral("import pexpect, serial")});
    return check.waitForFinished(finishMs) && check.exitStatus() == QProcess::NormalExit &&
           check.exitCode() == 0;
}

} // namespace

int main()
{
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::printf("FAILED: no temporary folder\n");
        return 1;
    }
    const auto scriptOf = [&dir](int count) {
        const QString path = dir.filePath(QStringLiteral("ping%1.script").arg(count));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            if (count > 0)
                file.write(QStringLiteral("repeat %1\n  send ping\n  expect ping\nend\n")
                               .arg(count)
                               .toUtf8());
        }
        return path;
    };
    std::vector<Contender> contenders{
        {"C with termios (the floor)",
         [](int count) {
             return QStringList{QStringLiteral(PING_TERMIOS_PROGRAM), QString::number(count)};
         }},
        {"serialtry --script",
         [&scriptOf](int count) {
             return QStringList{QStringLiteral(SERIALTRY_PROGRAM), QStringLiteral("--script"),
                                scriptOf(count)};
         }},
        {"pexpect over pyserial",
         [](int count) {
             return QStringList{python, QStringLiteral(PING_PEXPECT_SCRIPT),
                                QString::number(count)};
         }},
    };
    const bool withPexpect = pexpectIsThere();

    std::printf("bench_script: %d ping exchanges on the demo line, each contender started %d "
                "times with 0 and with %d exchanges (medians)\n",
                exchanges, rounds, exchanges);
    std::printf("%-28s %10s  %-21s  %-21s\n", "", "start-up", "per exchange (ms)",
                "over the floor (ms)");
    std::printf("%-28s %10s  %10s %10s  %10s %10s\n", "", "wall ms", "wall", "CPU", "wall", "CPU");
    std::optional<Times> floor;
    bool failed = false;
    for (const Contender &contender : contenders) {
        if (!withPexpect && contender.command(0).first() == python) {
            std::printf("%-28s skipped: pexpect or pyserial is missing (Debian packages "
                        "python3-pexpect, python3-serial)\n",
                        contender.name);
            continue;
        }
        std::vector<double> empty;
        std::vector<double> full;
        std::vector<double> emptyCpu;
        std::vector<double> fullCpu;
        // Taking turns, so that a busy spell of the machine falls on both.
        for (int round = 0; round < rounds; ++round) {
            const auto none = timeRun(contender.command(0));
            const auto all = timeRun(contender.command(exchanges));
            if (!none || !all) {
                failed = true;
                break;
            }
            empty.push_back(none->wallMs);
            full.push_back(all->wallMs);
            emptyCpu.push_back(none->cpuMs);
            fullCpu.push_back(all->cpuMs);
        }
        if (full.size() < size_t(rounds))
            continue;
        const Times perExchange{(median(full) - median(empty)) / exchanges,
                                (median(fullCpu) - median(emptyCpu)) / exchanges};
        if (!floor)
            floor = perExchange;
        std::printf("%-28s %10.1f  %10.4f %10.4f  %+10.4f %+10.4f\n", contender.name, median(empty),
                    perExchange.wallMs, perExchange.cpuMs, perExchange.wallMs - floor->wallMs,
                    perExchange.cpuMs - floor->cpuMs);
    }
    return failed ? 1 : 0;
}
