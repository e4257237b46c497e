// SPDX-License-Identifier: GPL-3.0-or-later
// serialtry-demo-line PROGRAM [ARGS...]
//
// Starts PROGRAM with COM2 naming one end of a pseudo-terminal line whose other end echoes
// everything back, and runs until PROGRAM ends. Its exit code is PROGRAM's (128 + the signal
// when PROGRAM was killed by one). SIGINT, SIGTERM and SIGHUP are passed on to PROGRAM.

#include "automation/Error.h"
#include "demoline/EchoLine.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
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

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: %s PROGRAM [ARGS...]\n"
                     "Runs PROGRAM with COM2 set to a pseudo-terminal that echoes all it "
                     "receives.\n",
                     ProgramName);
        return UsageExitCode;
    }

    // Signals are taken from a descriptor, so the echo loop's poll() wakes for them.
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

    try {
        demoline::EchoLine line;
        const std::string device = line.devicePath().toStdString();
        std::fprintf(stderr, "%s: COM2 is %s, a pseudo-terminal that echoes all it receives\n",
                     ProgramName, device.c_str());

        const pid_t child = startChild(argv + 1, device, original);
        if (child == 0) {
            std::fprintf(stderr, "%s: cannot start %s: %s\n", ProgramName, argv[1],
                         std::strerror(errno));
            return CannotStartExitCode;
        }

        for (;;) {
            line.serveUntilReadable(signalFd);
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
        std::fprintf(stderr, "%s: %s\n", ProgramName, error.what());
        return 1;
    }
}
