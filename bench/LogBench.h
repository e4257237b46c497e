// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "PtyPair.h"
#include "XDriver.h"
#include "Xvfb.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <memory>

namespace toolkit {
class Application;
}

// What the benchmarks of the receive log share. They measure the log as a user sees it, on a
// real X display: a private Xvfb and the xcb platform, where text layout, glyphs and painting
// cost what they cost on a desktop (the offscreen platform of the tests hides most of it).
// serialtry is the program as built, CuteCom the one installed; each has a pseudo-terminal of
// its own, and they are driven with xdotool as a user would. Each benchmark prints one figure a
// line with its target, and the machine's load beside each part.
namespace logbench {

using Clock = std::chrono::steady_clock;

// 64 bytes, as a device sends a line: 62 characters and CR LF.
inline const QByteArray deviceLine =
    QByteArrayLiteral("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ\r\n");
inline constexpr qint64 floodBytes = 10'000'000;

// The arguments after "--" on a benchmark's command line, for serialtry's own (--times, --hex);
// they and the "--" are taken off argc and argv.
QStringList takeSerialtryArguments(int &argc, char **argv);
// Says which arguments serialtry runs with, none included, so that runs can be told apart.
void printSerialtryArguments(const QStringList &arguments);

// Says what could not be measured, on stderr, and ends the benchmark with exit code 2.
[[noreturn]] void fail(const char *what);
void printLoad();

// A private X display for the run, and this process's own application object on it with the
// serial control registered, as the program has them.
class XSession {
public:
    XSession(int &argc, char **argv);
    ~XSession();
    XSession(const XSession &) = delete;
    XSession &operator=(const XSession &) = delete;

    const XDriver &x() const { return *m_x; }

private:
    Xvfb m_xvfb;
    std::unique_ptr<XDriver> m_x;
    QTemporaryDir m_runtime;
    std::unique_ptr<toolkit::Application> m_application;
};

// A program under test, ended when it goes, and by the kernel when this process ends without
// the chance to end it (a failed measurement exits at once).
struct Program {
    Program();
    ~Program();
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;
    qint64 pid() const { return process.processId(); }

    QProcess process;
    unsigned long window = 0;
};

// Starts serialtry on `line` and makes it log: opens COM2 and sends one character, which sets
// the receive threshold to one byte, as a user would with the mouse and keyboard.
void startSerialtry(const XDriver &x, Program &program, PtyPair &line,
                    const QStringList &arguments = {});
// Starts CuteCom on `line` with a settings folder of its own, opens the device and waits until
// it has it open; false, with a note, where CuteCom is not installed.
bool startCutecom(const XDriver &x, Program &program, const PtyPair &line,
                  const QString &configHome);

// serialtry logging on one line and, where it is installed, CuteCom on another, side by side.
// `serialtryArguments` go to serialtry's command line (--times, --hex).
struct SideBySide {
    explicit SideBySide(const XDriver &x, const QStringList &serialtryArguments = {});
    PtyPair ours{2};
    PtyPair theirs{3};
    Program serialtry;
    Program cutecom;
    QTemporaryDir configHome;
    bool withCutecom = false;
};

// Whether process `pid` holds `device` open.
bool holdsDevice(qint64 pid, const QString &device);
// Writes all of `bytes` to the master, waiting while the line is full.
void writeAll(int fd, QByteArrayView bytes);
// Waits until the program has read what was written to it and stopped working on it.
void waitUntilTaken(const PtyPair &line, qint64 pid);

} // namespace logbench
