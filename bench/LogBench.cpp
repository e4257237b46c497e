// SPDX-License-Identifier: GPL-3.0-or-later
#include "LogBench.h"

#include "CpuUse.h"
#include "serial/control/Registration.h"
#include "toolkit/Application.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>

namespace logbench {

using namespace std::chrono_literals;

namespace {

// Copies this process's environment at the time of the call, so children get the DISPLAY that
// XSession has set by then.
QProcessEnvironment childEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return env;
}

} // namespace

// Cuts the command line at the first "--": from {bench, --, --times, --hex} it returns the last
// two and leaves argc at 1. Without a "--" the list is empty and argc stays as it was; a second
// "--" is passed on like any argument.
QStringList takeSerialtryArguments(int &argc, char **argv)
{
    QStringList taken;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") != 0)
            continue;
        for (int j = i + 1; j < argc; ++j)
            taken << QString::fromLocal8Bit(argv[j]);
        argc = i;
        // Keeps the rule that argv[argc] is null.
        argv[i] = nullptr;
        break;
    }
    return taken;
}

void printSerialtryArguments(const QStringList &arguments)
{
    if (arguments.isEmpty())
        std::printf("serialtry without arguments\n");
    else
        std::printf("serialtry %s\n", qPrintable(arguments.join(u' ')));
}

void fail(const char *what)
{
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what);
    // _Exit flushes no stdio buffers, so figures already printed would be lost without this. It
    // runs no destructors either, which is why Program has the kernel end its child.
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

XSession::XSession(int &argc, char **argv)
{
    // Line buffering also when stdout is a pipe or a file, so that each figure shows as it is
    // measured; it has to come before the first output.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (m_xvfb.display().isEmpty())
        fail(qPrintable(m_xvfb.error()));
    m_x = std::make_unique<XDriver>(m_xvfb.display());
    // The variables must be set before the Application below is made, since Qt picks its platform
    // and display at that point.
    qputenv("DISPLAY", m_xvfb.display().toLatin1());
    qputenv("QT_QPA_PLATFORM", "xcb");
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
    m_application = std::make_unique<toolkit::Application>(argc, argv);
    serial::registerCommControl();
    toolkit::Application::setErrorReporter([](const QString &, const QString &text) {
        std::fprintf(stderr, "error report: %s\n", qPrintable(text));
    });
    std::printf("on Xvfb %s with the xcb platform\n", qPrintable(m_xvfb.display()));
    printLoad();
}

// Defined here, where toolkit::Application is a complete type; the header only declares it.
// Members go in reverse order, so the application is gone before the X server object it draws on.
XSession::~XSession() = default;

Program::Program()
{
    // Runs in the child between fork and exec, and the setting outlives the exec. Linux sends the
    // signal when the thread that started the child ends, so start programs from one that lasts as
    // long as they should.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

Program::~Program()
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000))
        process.kill();
    // Collects the process after a kill; returns at once if it has already finished.
    process.waitForFinished();
}

void startSerialtry(const XDriver &x, Program &program, PtyPair &line, const QStringList &arguments)
{
    QProcessEnvironment env = childEnvironment();
    env.insert(QStringLiteral("COM2"), line.slavePath());
    program.process.setProcessEnvironment(env);
    program.process.setStandardErrorFile(QProcess::nullDevice());
    program.process.start(QStringLiteral(SERIALTRY_PROGRAM), arguments);
    if (program.process.waitForStarted())
        program.window = x.window(program.pid(), QStringLiteral("^Form1$"));
    // Covers a failed start as well, since window then keeps its initial 0.
    if (program.window == 0)
        fail("serialtry did not show its window (is xdotool installed?)");
    x.click(program.window, QStringLiteral("Button1")); // open com2
    x.sendText(program.window, QStringLiteral("x"));
    // The character arriving on the line proves that the port is open and that the program takes
    // input, so measuring can begin.
    if (line.read(1, 5000).size() != 1)
        fail("serialtry did not send its character");
}

// Returns false only when CuteCom is not installed; any later failure ends the benchmark through
// fail().
bool startCutecom(const XDriver &x, Program &program, const PtyPair &line,
                  const QString &configHome)
{
    if (QStandardPaths::findExecutable(QStringLiteral("cutecom")).isEmpty()) {
        std::printf("  CuteCom: not installed, its half is skipped (./dev.sh bench installs it)\n");
        return false;
    }
    QDir(configHome).mkpath(QStringLiteral("CuteCom"));
    // With XDG_CONFIG_HOME set to configHome below, CuteCom reads this file and not the user's own
    // settings. It names the device in advance, so that one key press can open it.
    QFile settings(configHome + QStringLiteral("/CuteCom/CuteCom5.conf"));
    if (!settings.open(QIODevice::WriteOnly))
        fail("could not write CuteCom's settings");
    settings.write("[CuteCom]\nsession=Default\nWindowGeometry=@Rect(740 0 540 600)\n\n"
                   "[sessions]\n1\\name=Default\n1\\BaudRate=9600\n1\\Device=" +
                   QFile::encodeName(line.slavePath()) + "\nsize=1\n");
    // Writes out what QFile still buffers, before CuteCom starts and reads it.
    settings.close();
    QProcessEnvironment env = childEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    program.process.setProcessEnvironment(env);
    program.process.setStandardErrorFile(QProcess::nullDevice());
    program.process.setStandardOutputFile(QProcess::nullDevice());
    program.process.start(QStringLiteral("cutecom"), {});
    if (program.process.waitForStarted())
        program.window = x.window(program.pid(), QStringLiteral("^CuteCom"));
    if (program.window == 0)
        fail("CuteCom did not show its window");
    const QString id = QString::number(program.window);
    x.run({QStringLiteral("windowmove"), id, QStringLiteral("740"), QStringLiteral("0")});
    x.run({QStringLiteral("windowfocus"), id});
    x.run({QStringLiteral("key"), QStringLiteral("alt+o")}); // its "Open" button
    const auto deadline = Clock::now() + 10s;
    // The key press gives no answer, so the open device is looked for in the process itself, every
    // 100 ms for up to 10 s.
    while (!holdsDevice(program.pid(), line.slavePath())) {
        if (Clock::now() > deadline)
            fail("CuteCom did not open its device");
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

SideBySide::SideBySide(const XDriver &x, const QStringList &serialtryArguments)
{
    startSerialtry(x, serialtry, ours, serialtryArguments);
    withCutecom = startCutecom(x, cutecom, theirs, configHome.path());
}

// Each entry of /proc/PID/fd is a link to what the process has open. The target is compared as
// text, so `device` must be the path the kernel shows, such as /dev/pts/5. A process that has gone
// lists nothing and gives false.
bool holdsDevice(qint64 pid, const QString &device)
{
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QFileInfo &fd : QDir(fds).entryInfoList(QDir::System))
        if (fd.symLinkTarget() == device)
            return true;
    return false;
}

void writeAll(int fd, QByteArrayView bytes)
{
    while (!bytes.isEmpty()) {
        const ssize_t n = ::write(fd, bytes.data(), size_t(bytes.size()));
        if (n > 0) {
            // A write may take only a part: if 40 of 64 bytes go in, the last 24 are tried next.
            bytes = bytes.sliced(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            fail("a write to a pseudo-terminal failed");
        } else {
            // A full line or an interrupted write lands here. The wait ends when there is room or
            // after 100 ms, and the write is tried again, with no limit on the whole: something
            // must be reading the other end.
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
        }
    }
}

// An empty line only shows that the bytes were read, so the program's CPU time is watched next
// until it settles. This takes at least 300 ms.
void waitUntilTaken(const PtyPair &line, qint64 pid)
{
    while (line.heldForSlave() > 0)
        std::this_thread::sleep_for(10ms);
    double before = processUsage(pid_t(pid)).cpuSeconds;
    for (;;) {
        std::this_thread::sleep_for(300ms);
        const double now = processUsage(pid_t(pid)).cpuSeconds;
        // Less than 3 ms of CPU in a 300 ms window, 1% of one processor, counts as done. From
        // 1.200 s to 1.250 s it is still working; from 1.250 s to 1.251 s it has stopped.
        if (now - before < 0.003)
            return;
        before = now;
    }
}

} // namespace logbench
