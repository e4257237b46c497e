// SPDX-License-Identifier: GPL-3.0-or-later
// The receive log over a long day, on a real X display: a private Xvfb and the xcb platform,
// where text layout, glyphs and painting cost what they cost on a desktop (the offscreen
// platform of the tests hides most of it). A device prints 64-byte lines (62 characters and
// CR LF); at 9600 baud a saturated line carries 15 of them a second.
//   1. CPU per line logged, p50 over one-second windows: serialtry and CuteCom side by side in
//      one run, each on its own pseudo-terminal fed the same lines at the same moments; once as
//      the xcb platform starts and once with both told not to use shared-memory images;
//   2. serialtry's resident memory after 20 MB of such lines;
//   3. serialtry's wake-ups a second with the caret in Edit1: while it blinks, and 12 s after
//      the last input;
//   4. a 50 MB flood into the log (this process's own window), every byte checked, and how
//      long a click on "close com2" takes to close the port while the flood goes on.
// serialtry is the program as built, CuteCom the one installed; both are driven with xdotool as
// a user would. Prints one figure per line with its target; the exit code is 0 unless a measurement
// could not be made or the flood lost or changed a byte. `bench_log cpu` measures only the first.
#include "Unit1_1.h"
#include "serial/Registration.h"
#include "toolkit/Application.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int linesPerSecond = 15;
constexpr int sampleSeconds = 40;
constexpr qsizetype memoryBytes = 20 * 1000 * 1000;
constexpr qsizetype floodBytes = 50 * 1000 * 1000;
constexpr int restSeconds = 12;
constexpr int idleSeconds = 10;
const QByteArray deviceLine =
    QByteArrayLiteral("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ\r\n");

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "bench_log: %s\n", what);
    std::fflush(nullptr);
    std::_Exit(2);
}

void printLoad()
{
    double load[1] = {};
    if (getloadavg(load, 1) == 1)
        std::printf("  machine load average (1 min): %.2f on %ld processors\n", load[0],
                    sysconf(_SC_NPROCESSORS_ONLN));
}

// A private X server for the run, on the first free display it finds.
class Xvfb {
public:
    Xvfb()
    {
        int pipeFds[2];
        if (::pipe(pipeFds) != 0)
            fail("pipe for Xvfb");
        m_pid = ::fork();
        if (m_pid == 0) {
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

// A pseudo-terminal whose master end plays the device.
struct Line {
    Line()
    {
        char name[PATH_MAX] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
            fail("openpty");
        termios raw{};
        ::tcgetattr(slave, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(slave, TCSANOW, &raw);
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        path = name;
    }
    ~Line()
    {
        ::close(master);
        ::close(slave);
    }
    // Waits up to `timeout` for a byte from the program.
    bool heard(std::chrono::milliseconds timeout) const
    {
        pollfd p{master, POLLIN, 0};
        char byte;
        return ::poll(&p, 1, int(timeout.count())) == 1 && ::read(master, &byte, 1) == 1;
    }
    bool writeAll(const char *data, qsizetype size) const
    {
        while (size > 0) {
            const ssize_t n = ::write(master, data, size_t(std::min<qsizetype>(size, 4096)));
            if (n > 0) {
                data += n;
                size -= n;
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                return false;
            } else {
                pollfd p{master, POLLOUT, 0};
                ::poll(&p, 1, 100);
            }
        }
        return true;
    }
    // Bytes written by the device that the program has not read yet.
    int unread() const
    {
        int count = 0;
        return ::ioctl(master, TIOCOUTQ, &count) == 0 ? count : -1;
    }

    int master = -1;
    int slave = -1;
    QByteArray path;
};

// CPU time (ns) and voluntary context switches (wake-ups) of all threads of a process.
struct Usage {
    long long cpuNs = 0;
    long long wakes = 0;
};

Usage usageOf(qint64 pid)
{
    Usage usage;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile schedstat(tasks.filePath(task + QStringLiteral("/schedstat")));
        if (schedstat.open(QIODevice::ReadOnly))
            usage.cpuNs += schedstat.readAll().split(' ').value(0).toLongLong();
        QFile status(tasks.filePath(task + QStringLiteral("/status")));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:"))
                usage.wakes += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    }
    return usage;
}

long residentMiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong() / 1024;
    return -1;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

bool xdotool(const QStringList &arguments)
{
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

// The id of the shown window whose name matches, waiting up to 20 s for it.
QString windowNamed(const QString &pattern)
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
            return id;
        std::this_thread::sleep_for(200ms);
    }
    return {};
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
const QPoint openButton = onForm(400 + 37, 24 + 12);
const QPoint editBox = onForm(419 + 51, 150 + 9);
const QPoint sendButton = onForm(392 + 56, 232 + 12);

// Feeds every line the same device line at the saturated rate, at the same moments.
class Feeder {
public:
    explicit Feeder(std::vector<const Line *> lines)
        : m_thread([this, lines] {
              auto next = Clock::now();
              while (!m_stop) {
                  for (const Line *line : lines)
                      line->writeAll(deviceLine.constData(), deviceLine.size());
                  next += std::chrono::microseconds(1'000'000 / linesPerSecond);
                  std::this_thread::sleep_until(next);
              }
          })
    {
    }
    ~Feeder()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Whether the programs started now use X11 shared-memory images, as the xcb platform does
// by default; with QT_XCB_NO_MITSHM=1 they send their pixels over the connection instead.
bool g_sharedMemory = true;

QProcessEnvironment childEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    if (!g_sharedMemory)
        env.insert(QStringLiteral("QT_XCB_NO_MITSHM"), QStringLiteral("1"));
    return env;
}

// Starts serialtry on `line` and makes it log: open COM2 and send one character, which sets
// the receive threshold to one byte, as a user would with the mouse and keyboard.
bool startSerialtry(QProcess &program, const Line &line)
{
    QProcessEnvironment env = childEnvironment();
    env.insert(QStringLiteral("COM2"), QString::fromLocal8Bit(line.path));
    program.setProcessEnvironment(env);
    program.setStandardErrorFile(QProcess::nullDevice());
    program.start(QStringLiteral(SERIALTRY_PROGRAM), {});
    if (!program.waitForStarted() || windowNamed(QStringLiteral("^Form1$")).isEmpty())
        return false;
    click(openButton);
    click(editBox);
    xdotool({QStringLiteral("type"), QStringLiteral("x")});
    click(sendButton);
    return line.heard(5s);
}

// Starts CuteCom on `line` with a settings folder of its own, opens the device and waits until
// it has it open.
bool startCutecom(QProcess &program, const Line &line, const QString &configHome)
{
    QDir(configHome).mkpath(QStringLiteral("CuteCom"));
    QFile settings(configHome + QStringLiteral("/CuteCom/CuteCom5.conf"));
    if (!settings.open(QIODevice::WriteOnly))
        return false;
    settings.write("[CuteCom]\nsession=Default\nWindowGeometry=@Rect(740 0 540 600)\n\n"
                   "[sessions]\n1\\name=Default\n1\\BaudRate=9600\n1\\Device=" +
                   line.path + "\nsize=1\n");
    settings.close();
    QProcessEnvironment env = childEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    program.setProcessEnvironment(env);
    program.setStandardErrorFile(QProcess::nullDevice());
    program.setStandardOutputFile(QProcess::nullDevice());
    program.start(QStringLiteral("cutecom"), {});
    const QString window =
        program.waitForStarted() ? windowNamed(QStringLiteral("^CuteCom")) : QString();
    if (window.isEmpty())
        return false;
    xdotool({QStringLiteral("windowmove"), window, QStringLiteral("740"), QStringLiteral("0")});
    xdotool({QStringLiteral("windowfocus"), window});
    xdotool({QStringLiteral("key"), QStringLiteral("alt+o")}); // its "Open" button
    const QString fds = QStringLiteral("/proc/%1/fd").arg(program.processId());
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
        for (const QFileInfo &fd : QDir(fds).entryInfoList(QDir::System))
            if (fd.symLinkTarget() == QString::fromLocal8Bit(line.path))
                return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

void stop(QProcess &program)
{
    program.terminate();
    if (!program.waitForFinished(5000))
        program.kill();
    program.waitForFinished();
}

// 1.
void cpuPerLine(qint64 serialtry, qint64 cutecom)
{
    std::printf("CPU per line logged, 64-byte lines at %d a second, p50 over %d one-second "
                "windows, X11 shared-memory images %s:\n",
                linesPerSecond, sampleSeconds,
                g_sharedMemory ? "on (the default)" : "off (QT_XCB_NO_MITSHM=1 for both)");
    std::vector<qint64> pids{serialtry};
    if (cutecom > 0)
        pids.push_back(cutecom);
    std::vector<std::vector<double>> perLine(pids.size());
    std::vector<Usage> before;
    for (const qint64 pid : pids)
        before.push_back(usageOf(pid));
    for (int s = 0; s < sampleSeconds; ++s) {
        std::this_thread::sleep_for(1s);
        for (size_t i = 0; i < pids.size(); ++i) {
            const Usage now = usageOf(pids[i]);
            perLine[i].push_back(double(now.cpuNs - before[i].cpuNs) / 1000.0 / linesPerSecond);
            before[i] = now;
        }
    }
    const double ours = median(perLine[0]);
    std::printf("  serialtry: %.0f us\n", ours);
    if (cutecom > 0) {
        const double theirs = median(perLine[1]);
        std::printf("  CuteCom:   %.0f us\n", theirs);
        std::printf("  serialtry / CuteCom: %.2f   (target: at most 0.5)\n", ours / theirs);
    } else {
        std::printf("  CuteCom:   not installed, no comparison (./dev.sh bench installs it)\n");
    }
    printLoad();
}

// 2.
void memoryAfterLines(qint64 serialtry, const Line &line)
{
    QByteArray lines;
    while (lines.size() < memoryBytes)
        lines += deviceLine;
    const auto start = Clock::now();
    if (!line.writeAll(lines.constData(), lines.size()))
        fail("the line to serialtry broke during the memory run");
    while (line.unread() > 0)
        std::this_thread::sleep_for(100ms);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::this_thread::sleep_for(2s); // the last events and repaints
    std::printf("resident memory of serialtry after %lld MB of 64-byte lines (taken in %.1f "
                "s): %ld MiB   (target: under 200 MB)\n",
                qlonglong(memoryBytes / 1000 / 1000), seconds, residentMiB(serialtry));
}

// 3.
void idleWakeUps(qint64 serialtry)
{
    click(editBox); // the last input: the caret is in Edit1
    std::this_thread::sleep_for(1s);
    const Usage blinking = usageOf(serialtry);
    std::this_thread::sleep_for(5s);
    const double blinkWakes = double(usageOf(serialtry).wakes - blinking.wakes) / 5;
    std::this_thread::sleep_for(std::chrono::seconds(restSeconds - 6));
    const Usage rested = usageOf(serialtry);
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const Usage after = usageOf(serialtry);
    std::printf("wake-ups of serialtry with the caret in Edit1 and the port open, no data:\n");
    std::printf("  while the caret blinks: %.1f a second\n", blinkWakes);
    std::printf("  %d s after the last input, over %d s: %.1f a second, %.1f ms CPU   "
                "(target: 0)\n",
                restSeconds, idleSeconds, double(after.wakes - rested.wakes) / idleSeconds,
                double(after.cpuNs - rested.cpuNs) / 1e6);
}

// 4.
int flood()
{
    Line line;
    qputenv("COM2", line.path);
    TForm1 form;
    form.show();
    form.Button1->click();
    if (!form.Comm1->PortOpen())
        fail("the window could not open its port for the flood");
    form.Comm1->setRThreshold(1); // what a one-character send sets
    QTextDocument *log = form.Memo1->document();

    QByteArray pattern(floodBytes + 20 * 1000 * 1000, Qt::Uninitialized);
    for (qsizetype i = 0; i < pattern.size(); ++i)
        pattern[i] = char('a' + i % 26);
    std::atomic<bool> written{false};
    QElapsedTimer clock;
    clock.start();
    std::thread writer([&] { written = line.writeAll(pattern.constData(), pattern.size()); });

    // Each entry the log takes is checked against the pattern as it comes: the log keeps only
    // its newest lines, so it cannot be read back whole at the end.
    qsizetype checked = 0;
    bool intact = true;
    double floodSeconds = 0;
    QEventLoop loop;
    const QString marker = QStringLiteral("Receive>>>");
    QObject::connect(log, &QTextDocument::contentsChange, &loop, [&](int at, int, int added) {
        if (added == 0 || checked >= floodBytes)
            return;
        QTextCursor entry(log);
        entry.setPosition(at);
        entry.setPosition(at + added, QTextCursor::KeepAnchor);
        QString text = entry.selectedText();
        if (text.startsWith(QChar::ParagraphSeparator))
            text.remove(0, 1);
        // Entries that came in quick succession go in together, one line break between them.
        for (const QStringView one : QStringView(text).split(QChar::ParagraphSeparator)) {
            if (!one.startsWith(marker)) {
                intact = false;
                break;
            }
            const QByteArray data = one.sliced(marker.size()).toLatin1();
            intact = intact && QByteArrayView(pattern).sliced(checked, data.size()) == data;
            checked += data.size();
        }
        if (!intact || checked >= floodBytes) {
            floodSeconds = double(clock.nsecsElapsed()) / 1e9;
            loop.quit();
        }
    });
    QTimer::singleShot(300s, &loop, &QEventLoop::quit);
    loop.exec();
    const long rss = residentMiB(QCoreApplication::applicationPid());

    // The flood goes on; a click on "close com2" must get through it.
    double clickMs = -1;
    if (intact && checked >= floodBytes) {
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
    ::close(line.master); // ends the writer, which may wait on a line nobody reads
    line.master = -1;
    writer.join();

    std::printf("flood of %lld bytes into the log: %.2f MB/s   (target: at least 1 MB/s)\n",
                qlonglong(floodBytes),
                floodSeconds > 0 ? double(floodBytes) / 1e6 / floodSeconds : 0.0);
    std::printf("  every byte in order in the log: %s (%lld checked), %d lines kept; this process, "
                "with the 70 MB it writes: %ld MiB resident\n",
                intact && checked >= floodBytes ? "yes" : "NO", qlonglong(checked),
                form.Memo1->blockCount(), rss);
    if (clickMs >= 0)
        std::printf("  click on \"close com2\" during the flood: port %s after %.0f ms, xdotool's "
                    "start included   (target: within 200 ms)\n",
                    closed ? "closed" : "STILL OPEN", clickMs);
    else
        std::printf("  click on \"close com2\" during the flood: NOT TAKEN within 10 s\n");
    printLoad();
    return intact && checked >= floodBytes && closed ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const bool cpuOnly = argc > 1 && std::strcmp(argv[1], "cpu") == 0;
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

    // Side by side, first as the xcb platform starts, then without shared-memory images,
    // which change the cost of painting under Xvfb.
    for (const bool sharedMemory : {true, false}) {
        g_sharedMemory = sharedMemory;
        Line ours, theirs;
        QProcess serialtry, cutecom;
        if (!startSerialtry(serialtry, ours))
            fail("serialtry did not start logging (is xdotool installed?)");
        QTemporaryDir configHome;
        const bool withCutecom =
            !QStandardPaths::findExecutable(QStringLiteral("cutecom")).isEmpty() &&
            startCutecom(cutecom, theirs, configHome.path());
        {
            Feeder feeder(withCutecom ? std::vector<const Line *>{&ours, &theirs}
                                      : std::vector<const Line *>{&ours});
            std::this_thread::sleep_for(3s); // both logs fill their views first
            cpuPerLine(serialtry.processId(), withCutecom ? cutecom.processId() : 0);
        }
        if (withCutecom)
            stop(cutecom);
        if (sharedMemory && !cpuOnly) {
            memoryAfterLines(serialtry.processId(), ours);
            idleWakeUps(serialtry.processId());
        }
        stop(serialtry);
    }
    return cpuOnly ? 0 : flood();
}
