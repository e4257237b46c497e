// SPDX-License-Identifier: GPL-3.0-or-later
// serialtry-demo-line [--replay CAPTURE] PROGRAM [ARGS...]
//
// Starts PROGRAM with COM2 naming one end of a pseudo-terminal line whose other end echoes
// everything back, or with --replay plays the device's side of a session serialtry captured,
// and runs until PROGRAM ends. Its exit code is PROGRAM's (128 + the signal when PROGRAM was
// killed by one). SIGINT, SIGTERM and SIGHUP are passed on to PROGRAM.

#include "automation/Error.h"
#include "demoline/EchoLine.h"
#include "demoline/ReplayLine.h"
#include "serial/ports/SystemFiles.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

static constexpr const char *ProgramName = "serialtry-demo-line";
static constexpr int UsageExitCode = 2;
static constexpr int CannotStartExitCode = 127; // as shells report a command they cannot run
static constexpr int ForwardedSignals[] = {SIGINT, SIGTERM, SIGHUP};

// This process's environment with COM2 replaced by the line's device.
std::vector<std::string> childEnvironment(const std::string &device)
{
    std::vector<std::string> env;
    for (char **entry = environ; *entry; ++entry) {
        if (std::strncmp(*entry, "COM2=", 5) != 0)
            env.emplace_back(*entry);
    }
    env.push_back("COM2=" + device);
    return env;
}

// Returns the child's pid, or 0 with errno set when it could not be started.
pid_t startChild(char **argv, const std::string &device, const sigset_t &childMask)
{
    std::vector<std::string> env = childEnvironment(device);
    std::vector<char *> envp;
    for (std::string &entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setsigmask(&attributes, &childMask);
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, argv[0], nullptr, &attributes, argv, envp.data());
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        errno = error;
        return 0;
    }
    return pid;
}

int exitCodeOf(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 1;
}

void say(const QString &text)
{
    std::fprintf(stderr, "%s: %s\n", ProgramName, text.toLocal8Bit().constData());
}

int usage()
{
    std::fprintf(stderr,
                 "usage: %s [--replay CAPTURE] PROGRAM [ARGS...]\n"
                 "Runs PROGRAM with COM2 set to a pseudo-terminal that echoes all it receives,\n"
                 "or with --replay that answers as the device did in CAPTURE, a file written by\n"
                 "serialtry --capture: after each send that matches the next one recorded, the\n"
                 "replies that followed it, at their recorded delays.\n",
                 ProgramName);
    return UsageExitCode;
}

} // namespace

int main(int argc, char **argv)
{
    int program = 1;
    const char *capture = nullptr;
    if (argc > 1 && std::strcmp(argv[1], "--replay") == 0) {
        if (argc < 3)
            return usage();
        capture = argv[2];
        program = 3;
    }
    if (program >= argc)
        return usage();

    // Signals are taken from a descriptor, so the line's poll() wakes for them.
    sigset_t handled;
    sigemptyset(&handled);
    sigaddset(&handled, SIGCHLD);
    for (int signal : ForwardedSignals)
        sigaddset(&handled, signal);
    sigset_t original;
    sigprocmask(SIG_BLOCK, &handled, &original);
    const int signalFd = signalfd(-1, &handled, SFD_CLOEXEC);
    if (signalFd < 0) {
        std::fprintf(stderr, "%s: cannot receive signals: %s\n", ProgramName, std::strerror(errno));
        return 1;
    }

    std::optional<demoline::EchoLine> echo;
    std::optional<demoline::ReplayLine> replay;
    std::function<void(int)> serve;
    QString device;
    try {
        if (capture) {
            const QString path = QString::fromLocal8Bit(capture);
            const demoline::Recording recording = demoline::Recording::read(path);
            if (recording.leadingReplies > 0)
                say(QStringLiteral("the %1 rx records before the capture's first send are not "
                                   "played: nothing tells when the program is ready for them")
                        .arg(recording.leadingReplies));
            const qsizetype sends = recording.exchanges.size();
            replay.emplace(recording, say);
            device = replay->devicePath();
            serve = [&replay](int wakeFd) { replay->serveUntilReadable(wakeFd); };
            say(QStringLiteral("COM2 is %1, a pseudo-terminal that answers as the device did in "
                               "%2 (%3 sends recorded)")
                    .arg(device, serial::printable(path))
                    .arg(sends));
        } else {
            echo.emplace();
            device = echo->devicePath();
            serve = [&echo](int wakeFd) { echo->serveUntilReadable(wakeFd); };
            say(QStringLiteral("COM2 is %1, a pseudo-terminal that echoes all it receives")
                    .arg(device));
        }
    } catch (const automation::Error &error) {
        say(serial::printable(error.text()));
        return capture ? UsageExitCode : 1;
    }

    try {
        const pid_t child = startChild(argv + program, device.toStdString(), original);
        if (child == 0) {
            const int error = errno;
            say(QStringLiteral("cannot start %1: %2")
                    .arg(serial::printable(QString::fromLocal8Bit(argv[program])),
                         QString::fromLocal8Bit(std::strerror(error))));
            return CannotStartExitCode;
        }

        for (;;) {
            serve(signalFd);
            signalfd_siginfo info{};
            if (::read(signalFd, &info, sizeof info) != sizeof info)
                continue;
            if (info.ssi_signo != SIGCHLD) {
                // The child stays unreaped until SIGCHLD below, so its pid cannot be reused.
                ::kill(child, static_cast<int>(info.ssi_signo));
                continue;
            }
            int status = 0;
            if (::waitpid(child, &status, WNOHANG) == child)
                return exitCodeOf(status);
        }
    } catch (const automation::Error &error) {
        say(serial::printable(error.text()));
        return 1;
    }
}
