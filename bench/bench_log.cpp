// SPDX-License-Identifier: GPL-3.0-or-later
// The receive log as a user sees it, on a real X display: a private Xvfb and the xcb platform,
// where text layout, glyphs and painting cost what they cost on a desktop (the offscreen
// platform of the tests hides most of it). serialtry is the program as built, CuteCom the one
// installed; each has a pseudo-terminal of its own and is fed the same bytes. They are driven
// with xdotool as a user would.
//   latency  64-byte lines (62 characters and CR LF) at 10, 50 and 200 a second: the time from
//            the write on the pty's master to the first report of the X DAMAGE extension on the
//            program's log after it (what the user waits for the line to be on the screen),
//            p50 and p99; and the CPU each program used meanwhile, with how often its threads
//            went to sleep and were woken (on a virtual machine each wake-up costs CPU time of
//            its own, about ten microseconds here). The programs take turns, each fed while the
//            other idles;
//   flood    10 MB written as fast as each program takes it: its CPU; then 10 MB into this
//            process's own window, every byte checked in the log, and a click on "close com2"
//            during the flood; then into serialtry without and with --capture, in turns;
//   memory   serialtry's resident memory after 100,000 lines of 64 bytes at 1,000 a second,
//            after 100,000 reads of 1 KB without line breaks at 500 a second, and after 10,000
//            at 50 a second (a fresh program for each); then Select All and Copy of the full log
//            and how long a click waits behind them;
//   paste    a line of words, 4 and 20 million characters, pasted into the log of a fresh
//            serialtry: how long a click waits behind it, its CPU, serialtry's peak memory.
// `bench_log latency|flood|memory|paste` runs one part; no argument runs all four. `bench_log copy`
// runs only the first stream of the memory part, with its Select All and Copy; `bench_log
// window` only the flood into this process's window; `bench_log capture` only the flood into
// serialtry without and with a capture of the session, in turns. Prints one figure
// per line with its target, and the machine's load beside each part. The exit code is 0 unless
// a measurement could not be made or the flood lost or changed a byte.
#include "CpuUse.h"
#include "DamageWatch.h"
#include "Flood.h"
#include "LoggedFlood.h"
#include "Percentile.h"
#include "ProcessMemory.h"
#include "PtyPair.h"
#include "Unit1_1.h"
#include "serial/Registration.h"
#include "toolkit/Application.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int rates[] = {10, 50, 200};
constexpr int secondsPerRate = 20;
constexpr qint64 floodBytes = 10'000'000;
const QByteArray deviceLine =
    QByteArrayLiteral("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ\r\n");

// In a child between fork and exec: the kernel ends it when this process ends, so that a
// measurement that fails leaves no X server or program behind.
void endWithParent()
{
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
}

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "bench_log: %s\n", what);
    std::fflush(nullptr);
    std::_Exit(2);
}

void printLoad()
{
    QFile loadavg(QStringLiteral("/proc/loadavg"));
    if (loadavg.open(QIODevice::ReadOnly))
        std::printf("  machine load (/proc/loadavg): %s on %ld processors; other builds and "
                    "tests share them\n",
                    loadavg.readAll().trimmed().constData(), sysconf(_SC_NPROCESSORS_ONLN));
}

// A private X server for the run, on the display number it picks itself.
class Xvfb {
public:
    Xvfb()
    {
        int pipeFds[2];
        if (::pipe(pipeFds) != 0)
            fail("pipe for Xvfb");
        m_pid = ::fork();
        if (m_pid == 0) {
            endWithParent();
            ::close(pipeFds[0]);
            const std::string fd = std::to_string(pipeFds[1]);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-nolisten", "tcp",
                     "-screen", "0", "1280x1024x24", static_cast<char *>(nullptr));
            ::_exit(127);
        }
        ::close(pipeFds[1]);
        // The pipe stays open while the server runs: it writes its display number there again
        // on some occasions, and a closed pipe is a fatal error for it.
        m_pipe = pipeFds[0];
        char number[16] = {};
        const ssize_t n = ::read(m_pipe, number, sizeof number - 1);
        if (m_pid < 0 || n <= 0)
            fail("could not start Xvfb (install the xvfb package)");
        m_display = ":" + QByteArray(number, n).trimmed();
        if (!accepting())
            fail("Xvfb does not accept connections");
    }
    ~Xvfb()
    {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
        ::close(m_pipe);
    }
    QByteArray display() const { return m_display; }

private:
    bool accepting() const
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = "/tmp/.X11-unix/X" + m_display.mid(1);
        std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
        for (int attempt = 0; attempt < 100; ++attempt) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const bool connected =
                ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
            ::close(fd);
            if (connected)
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    pid_t m_pid = -1;
    int m_pipe = -1;
    QByteArray m_display;
};

bool xdotool(const QStringList &arguments)
{
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

// The id of the shown window whose name matches, waiting up to 20 s for it.
unsigned long windowNamed(const QString &pattern)
{
    const auto deadline = Clock::now() + 20s;
    while (Clock::now() < deadline) {
        QProcess search;
        search.start(QStringLiteral("xdotool"),
                     {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                      QStringLiteral("--name"), pattern});
        search.waitForFinished();
        const QString id = QString::fromLatin1(search.readAllStandardOutput()).section('\n', 0, 0);
        if (!id.isEmpty())
            return id.toULong();
        std::this_thread::sleep_for(200ms);
    }
    return 0;
}

void click(QPoint at)
{
    xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
             QStringLiteral("click"), QStringLiteral("1")});
}

// Screen positions of the main window's controls: the window has no frame on a bare X server
// and stands where its stored layout puts it.
QPoint onForm(int x, int y)
{
    return {192 + x, 107 + y};
}
const QPoint logArea = onForm(168, 160);
const QPoint openButton = onForm(400 + 37, 24 + 12);
const QPoint closeButton = onForm(400 + 37, 64 + 12);
const QPoint editBox = onForm(419 + 51, 150 + 9);
const QPoint sendButton = onForm(392 + 56, 232 + 12);

QProcessEnvironment childEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return env;
}

bool holdsDevice(qint64 pid, const QString &device)
{
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QFileInfo &fd : QDir(fds).entryInfoList(QDir::System))
        if (fd.symLinkTarget() == device)
            return true;
    return false;
}

// A program under test, ended when it goes, and by the kernel when this process ends without
// the chance to end it (a failed measurement exits at once).
struct Program {
    Program() { process.setChildProcessModifier(endWithParent); }
    QProcess process;
    unsigned long window = 0;
    ~Program()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(5000))
            process.kill();
        process.waitForFinished();
    }
    qint64 pid() const { return process.processId(); }
};

// Starts serialtry on `line` and makes it log: open COM2 and send one character, which sets
// the receive threshold to one byte, as a user would with the mouse and keyboard.
void startSerialtry(Program &program, PtyPair &line, const QStringList &arguments = {})
{
    QProcessEnvironment env = childEnvironment();
    env.insert(QStringLiteral("COM2"), line.slavePath());
    program.process.setProcessEnvironment(env);
    program.process.setStandardErrorFile(QProcess::nullDevice());
    program.process.start(QStringLiteral(SERIALTRY_PROGRAM), arguments);
    if (program.process.waitForStarted())
        program.window = windowNamed(QStringLiteral("^Form1$"));
    if (program.window == 0)
        fail("serialtry did not show its window (is xdotool installed?)");
    click(openButton);
    click(editBox);
    xdotool({QStringLiteral("type"), QStringLiteral("x")});
    click(sendButton);
    if (line.read(1, 5000).size() != 1)
        fail("serialtry did not send its character");
}

// Starts CuteCom on `line` with a settings folder of its own, opens the device and waits until
// it has it open; false where CuteCom is not installed.
bool startCutecom(Program &program, const PtyPair &line, const QString &configHome)
{
    if (QStandardPaths::findExecutable(QStringLiteral("cutecom")).isEmpty())
        return false;
    QDir(configHome).mkpath(QStringLiteral("CuteCom"));
    QFile settings(configHome + QStringLiteral("/CuteCom/CuteCom5.conf"));
    if (!settings.open(QIODevice::WriteOnly))
        fail("could not write CuteCom's settings");
    settings.write("[CuteCom]\nsession=Default\nWindowGeometry=@Rect(740 0 540 600)\n\n"
                   "[sessions]\n1\\name=Default\n1\\BaudRate=9600\n1\\Device=" +
                   QFile::encodeName(line.slavePath()) + "\nsize=1\n");
    settings.close();
    QProcessEnvironment env = childEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    program.process.setProcessEnvironment(env);
    program.process.setStandardErrorFile(QProcess::nullDevice());
    program.process.setStandardOutputFile(QProcess::nullDevice());
    program.process.start(QStringLiteral("cutecom"), {});
    if (program.process.waitForStarted())
        program.window = windowNamed(QStringLiteral("^CuteCom"));
    if (program.window == 0)
        fail("CuteCom did not show its window");
    const QString id = QString::number(program.window);
    xdotool({QStringLiteral("windowmove"), id, QStringLiteral("740"), QStringLiteral("0")});
    xdotool({QStringLiteral("windowfocus"), id});
    xdotool({QStringLiteral("key"), QStringLiteral("alt+o")}); // its "Open" button
    const auto deadline = Clock::now() + 10s;
    while (!holdsDevice(program.pid(), line.slavePath())) {
        if (Clock::now() > deadline)
            fail("CuteCom did not open its device");
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

void skipCutecomNote()
{
    std::printf("  CuteCom: not installed, its half is skipped (./dev.sh bench installs it)\n");
}

// serialtry logging on one line and, where it is installed, CuteCom on another, side by side.
struct SideBySide {
    SideBySide()
    {
        startSerialtry(serialtry, ours);
        withCutecom = startCutecom(cutecom, theirs, configHome.path());
        if (!withCutecom)
            skipCutecomNote();
    }
    PtyPair ours{2};
    PtyPair theirs{3};
    Program serialtry;
    Program cutecom;
    QTemporaryDir configHome;
    bool withCutecom = false;
};

// Writes all of `bytes` to the master, waiting while the line is full.
void writeAll(int fd, QByteArrayView bytes)
{
    while (!bytes.isEmpty()) {
        const ssize_t n = ::write(fd, bytes.data(), size_t(bytes.size()));
        if (n > 0) {
            bytes = bytes.sliced(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            fail("a write to a pseudo-terminal failed");
        } else {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
        }
    }
}

// Waits until the program has read what was written to it and stopped working on it.
void waitUntilTaken(const PtyPair &line, qint64 pid)
{
    while (line.heldForSlave() > 0)
        std::this_thread::sleep_for(10ms);
    double before = processUsage(pid_t(pid)).cpuSeconds;
    for (;;) {
        std::this_thread::sleep_for(300ms);
        const double now = processUsage(pid_t(pid)).cpuSeconds;
        if (now - before < 0.003)
            return;
        before = now;
    }
}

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

int latencyPart()
{
    std::printf("write-to-painted latency of 64-byte lines (X DAMAGE on the log), %d s a rate "
                "for each program in turns, and the CPU used meanwhile:\n",
                secondsPerRate);
    SideBySide both;
    std::vector<Program *> programs{&both.serialtry};
    std::vector<PtyPair *> lines{&both.ours};
    if (both.withCutecom) {
        programs.push_back(&both.cutecom);
        lines.push_back(&both.theirs);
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

    // Each program is fed alone, in turns (serialtry, CuteCom, CuteCom, serialtry), the other
    // one idle meanwhile: on a machine of two processors, one program's paints and its trips to
    // the X server change what the other's CPU time reads, by as much as twice.
    std::vector<size_t> turns{0};
    if (programs.size() > 1)
        turns = {0, 1, 1, 0};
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
        for (size_t p = 0; p < programs.size(); ++p) {
            int unseen = 0;
            const std::vector<Clock::time_point> reports = damage->reports(programs[p]->window);
            const auto [p50, p99] = latency(writes[p], reports, &unseen);
            const double lines = double(writes[p].size());
            std::printf("    %-9s painted after p50 %5.1f ms, p99 %5.1f ms%s; %.0f paints a "
                        "second; CPU %.2f s (%.0f us a line), %.1f wake-ups a line%s\n",
                        p == 0 ? "serialtry" : "CuteCom", p50, p99,
                        unseen ? qPrintable(QStringLiteral(" (%1 lines never seen)").arg(unseen))
                               : "",
                        double(paints(reports)) / secondsPerRate, cpu[p], cpu[p] * 1e6 / lines,
                        double(wakeUps[p]) / lines, p == 0 ? "   (target: p99 at most 50 ms)" : "");
        }
        if (both.withCutecom)
            std::printf("    CPU serialtry / CuteCom: %.2f   (target: at most 0.5)\n",
                        cpu[0] / cpu[1]);
    }
    printLoad();
    return 0;
}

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
void childFlood()
{
    std::printf("a flood of %lld bytes into the log, as fast as the program takes it:\n",
                qlonglong(floodBytes));
    SideBySide both;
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
void captureFlood(int turns)
{
    std::printf("a flood of %lld bytes into the log, %d turns without and with --capture:\n",
                qlonglong(floodBytes), turns);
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
        startSerialtry(program, line);
        const double before = namedThreadCpuSeconds(pid_t(program.pid()), "serialtry");
        plain.push_back(floodInto(line, program, "without", ""));
        windowPlain.push_back(namedThreadCpuSeconds(pid_t(program.pid()), "serialtry") - before);
    };
    const auto with = [&] {
        PtyPair line(2);
        Program program;
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("flood.capture"));
        startSerialtry(program, line, {QStringLiteral("--capture"), file});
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
int ownFlood()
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
        const QPoint at = form.Button2->mapToGlobal(form.Button2->rect().center());
        QProcess clicker;
        clock.start();
        clicker.start(QStringLiteral("xdotool"),
                      {QStringLiteral("mousemove"), QString::number(at.x()),
                       QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")});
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

// One of the streams of the memory part into a fresh serialtry: `count` writes of `bytes` each,
// at `rate` a second.
enum class Stream { Lines, LongReads };

void memoryAfter(Stream stream, int count, int rate, bool thenCopy)
{
    PtyPair line(2);
    Program serialtry;
    startSerialtry(serialtry, line);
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
    click(logArea);
    const double cpuBefore = processUsage(pid_t(serialtry.pid())).cpuSeconds;
    QElapsedTimer clock;
    clock.start();
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a"), QStringLiteral("ctrl+c")});
    click(closeButton);
    while (holdsDevice(serialtry.pid(), line.slavePath()) && clock.elapsed() < 30000)
        std::this_thread::sleep_for(5ms);
    const double cpu = processUsage(pid_t(serialtry.pid())).cpuSeconds - cpuBefore;
    const Memory copied = memoryOf(serialtry.pid());
    std::printf("    then Select All and Copy, and a click on \"close com2\": taken after %lld ms "
                "(target: within 500 ms), %.0f ms of serialtry's CPU, xdotool's starts "
                "included; resident %ld MiB, peak %ld MiB\n",
                qlonglong(clock.elapsed()), cpu * 1000, copied.resident, copied.peak);
}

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

// Ctrl+V in a fresh serialtry's log with `characters` characters of words and no line break
// on the clipboard, then a click on "close com2": how long until the click is taken, xdotool's
// starts included, the CPU serialtry used meanwhile and its peak resident memory. (Words: Qt
// lays out a line with no place to break it in a time that grows with the square of its
// length, 13 s for 400,000 characters on this busy machine, whatever the log does.)
void pasteInto(qsizetype characters)
{
    PtyPair line(2);
    Program serialtry;
    startSerialtry(serialtry, line);
    const Memory start = memoryOf(serialtry.pid());
    const QString words = QStringLiteral("lorem ipsum dolor sit amet, consectetur adipiscing ");
    QString text = words.repeated(characters / words.size() + 1);
    text.truncate(characters);
    QGuiApplication::clipboard()->setText(text);
    click(logArea);
    const double cpuBefore = processUsage(pid_t(serialtry.pid())).cpuSeconds;
    QElapsedTimer clock;
    clock.start();
    QProcess keys;
    keys.start(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+v")});
    serveUntil([&] { return keys.state() == QProcess::NotRunning; }, 10s);
    QProcess clicker;
    clicker.start(QStringLiteral("xdotool"),
                  {QStringLiteral("mousemove"), QString::number(closeButton.x()),
                   QString::number(closeButton.y()), QStringLiteral("click"), QStringLiteral("1")});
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

void pastePart()
{
    std::printf("a paste of one long line of words into the log of a fresh serialtry:\n");
    for (const qsizetype characters : {4'000'000, 20'000'000})
        pasteInto(characters);
    printLoad();
}

void memoryPart()
{
    std::printf("resident memory of serialtry under X, a fresh program for each stream:\n");
    memoryAfter(Stream::Lines, 100'000, 1000, true);
    memoryAfter(Stream::LongReads, 100'000, 500, true);
    memoryAfter(Stream::LongReads, 10'000, 50, false);
    printLoad();
}

} // namespace

int main(int argc, char *argv[])
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const QByteArray part = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (!part.isEmpty() && part != "latency" && part != "flood" && part != "memory" &&
        part != "copy" && part != "window" && part != "capture" && part != "paste") {
        std::fprintf(stderr, "usage: bench_log [latency|flood|memory|copy|window|capture|paste]\n");
        return 2;
    }
    Xvfb xvfb;
    qputenv("DISPLAY", xvfb.display());
    qputenv("QT_QPA_PLATFORM", "xcb");
    QTemporaryDir runtime;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    toolkit::Application application(argc, argv);
    serial::registerCommControl();
    toolkit::Application::setErrorReporter([](const QString &, const QString &text) {
        std::fprintf(stderr, "error report: %s\n", qPrintable(text));
    });
    std::printf("on Xvfb %s with the xcb platform\n", xvfb.display().constData());
    printLoad();

    int result = 0;
    if (part.isEmpty() || part == "latency")
        result |= latencyPart();
    if (part.isEmpty() || part == "flood")
        childFlood();
    if (part.isEmpty() || part == "flood" || part == "window")
        result |= ownFlood();
    if (part.isEmpty() || part == "flood" || part == "capture")
        captureFlood(7);
    if (part.isEmpty() || part == "memory")
        memoryPart();
    if (part.isEmpty() || part == "paste")
        pastePart();
    if (part == "copy") {
        memoryAfter(Stream::Lines, 100'000, 1000, true);
        printLoad();
    }
    return result;
}
