// SPDX-License-Identifier: GPL-3.0-or-later
// serialtry idle, on X11 and on Wayland, side by side: its resident memory (VmRSS, once it has
// settled after the window came up) and the OpenGL implementation it has mapped, one run on each
// of
//   X11      a private Xvfb (-noreset), the xcb platform;
//   weston   headless, which leaves a window's frame to its client: Qt draws it, and Qt 6.4
//            loads its EGL buffer integration to learn that it may;
//   weston   the same, with QT_WAYLAND_CLIENT_BUFFER_INTEGRATION=none set by the user: no EGL,
//            and no frame at all (what the figure would be, bought with the frame);
//   sway     headless, which frames windows itself: serialtry then loads no buffer integration.
// COM2 is a pseudo-terminal nobody writes to. The exit code is 0 unless a measurement could not
// be made.
#include "Compositors.h"
#include "ProcessMemory.h"
#include "PtyPair.h"
#include "WindowShown.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <functional>

using namespace wayland_fixture;

namespace {

[[noreturn]] void fail(const QString &what)
{
    std::fprintf(stderr, "bench_wayland: %s\n", qPrintable(what));
    std::fflush(nullptr);
    std::_Exit(2);
}

// A private X server on the first free display, that does not reset when its last client goes.
class Xvfb {
public:
    Xvfb()
    {
        m_process.start(QStringLiteral("Xvfb"),
                        {QStringLiteral("-displayfd"), QStringLiteral("1"),
                         QStringLiteral("-noreset"), QStringLiteral("-nolisten"),
                         QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                         QStringLiteral("1280x1024x24")});
        QByteArray number;
        const QDeadlineTimer deadline(slowMs);
        while (!number.contains('\n') && m_process.waitForReadyRead(int(deadline.remainingTime())))
            number += m_process.readAllStandardOutput();
        if (number.contains('\n'))
            m_display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    }
    ~Xvfb()
    {
        m_process.terminate();
        m_process.waitForFinished(slowMs);
    }
    QString display() const { return m_display; }

private:
    QProcess m_process;
    QString m_display;
};

bool shownOnX(const QString &display)
{
    QProcess search;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    search.setProcessEnvironment(env);
    search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--sync"),
                                             QStringLiteral("--onlyvisible"),
                                             QStringLiteral("--name"), QStringLiteral("^Form1$")});
    return search.waitForFinished(slowMs) && search.exitCode() == 0;
}

struct Idle {
    long residentMiB = -1;
    QStringList openGl;
};

// Starts serialtry with `env`, waits until `shown` says its window is up, then until its
// resident memory has stayed the same for 2 s (at most 30 s), and ends it.
Idle idleProgram(const QProcessEnvironment &env, const std::function<bool(qint64)> &shown)
{
    QProcess program;
    program.setProcessEnvironment(env);
    program.setStandardOutputFile(QProcess::nullDevice());
    program.setStandardErrorFile(QProcess::nullDevice());
    program.start(QStringLiteral(SERIALTRY_PROGRAM), {});
    if (!program.waitForStarted(slowMs))
        fail(QStringLiteral("serialtry did not start"));
    const qint64 pid = program.processId();
    const QDeadlineTimer showing(slowMs);
    while (!shown(pid)) {
        if (showing.hasExpired() || program.state() != QProcess::Running)
            fail(QStringLiteral("the window did not show"));
        QThread::msleep(50);
    }
    Idle idle;
    const QDeadlineTimer settling(30000);
    int steady = 0;
    while (steady < 4 && !settling.hasExpired()) {
        QThread::msleep(500);
        const long resident = memoryOf(pid).resident;
        steady = resident == idle.residentMiB ? steady + 1 : 0;
        idle.residentMiB = resident;
    }
    idle.openGl = openGlMapped(pid);
    program.terminate();
    program.waitForFinished(slowMs);
    return idle;
}

QProcessEnvironment programEnvironment(const QString &runtime)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET",
                             "QT_WAYLAND_CLIENT_BUFFER_INTEGRATION", "QT_QPA_PLATFORM"})
        env.remove(QLatin1String(name));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    return env;
}

void print(const char *where, const Idle &idle, long x11)
{
    QString relative;
    if (x11 > 0)
        relative = QStringLiteral("(%1%2 %)")
                       .arg(idle.residentMiB > x11 ? QStringLiteral("+") : QString())
                       .arg(100.0 * double(idle.residentMiB - x11) / double(x11), 0, 'f', 0);
    std::printf("  %-55s %4ld MiB %-8s OpenGL mapped: %s\n", where, idle.residentMiB,
                qPrintable(relative),
                idle.openGl.isEmpty() ? "none" : qPrintable(idle.openGl.join(QStringLiteral(" "))));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    PtyPair line; // COM2 for every run; nothing is written to it
    if (!line.isValid())
        fail(QStringLiteral("no pseudo-terminal"));
    QTemporaryDir runtime;
    if (!runtime.isValid())
        fail(QStringLiteral("no runtime folder"));

    std::printf("serialtry idle, resident memory once settled (VmRSS), one run each:\n");
    Idle x11;
    {
        Xvfb xvfb;
        if (xvfb.display().isEmpty())
            fail(QStringLiteral("Xvfb did not start (package xvfb)"));
        QProcessEnvironment env = programEnvironment(runtime.path());
        env.insert(QStringLiteral("DISPLAY"), xvfb.display());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        x11 = idleProgram(env, [&xvfb](qint64) { return shownOnX(xvfb.display()); });
        print("X11: Xvfb, xcb", x11, -1);
    }
    {
        Weston weston;
        if (weston.display().isEmpty())
            fail(QStringLiteral("weston did not start (package weston)"));
        QProcessEnvironment env = programEnvironment(runtime.path());
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), weston.display());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        const auto shown = [&weston](qint64 logOffset) {
            return [&weston, logOffset](qint64) {
                return !shownOnWeston(weston.protocolLog(), logOffset, QStringLiteral("Form1"))
                            .isEmpty();
            };
        };
        print("Wayland: weston, Qt draws the frame",
              idleProgram(env, shown(QFileInfo(weston.protocolLog()).size())), x11.residentMiB);
        env.insert(QStringLiteral("QT_WAYLAND_CLIENT_BUFFER_INTEGRATION"), QStringLiteral("none"));
        print("Wayland: weston, the user's integration none, no frame",
              idleProgram(env, shown(QFileInfo(weston.protocolLog()).size())), x11.residentMiB);
    }
    {
        Sway sway;
        if (sway.display().isEmpty())
            fail(QStringLiteral("sway did not start (package sway)"));
        QProcessEnvironment env = programEnvironment(runtime.path());
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), sway.display());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        const Idle idle = idleProgram(
            env, [&sway](qint64 pid) { return shownOnSway(sway.ipcSocket(), pid).has_value(); });
        print("Wayland: sway, which frames the window", idle, x11.residentMiB);
        std::printf("  (target: within 10 %% of X11 where the compositor frames the window)\n");
    }
    return 0;
}
