// SPDX-License-Identifier: GPL-3.0-or-later
// A simulated modem device, preloaded (LD_PRELOAD) into the program under test or into a
// server such as ser2net: pseudo-terminal slaves that a test has made into modem devices
// (FakeModem) answer the modem ioctls as a serial port's driver does. Every other descriptor,
// and every other request, goes to the real ioctl unchanged.
//
//   TIOCMGET             the lines: CTS, DSR, CD and RI as the far end drives them, DTR and RTS
//                        as the program set them
//   TIOCMSET/BIS/BIC     change DTR and RTS; the far end's lines cannot be written
//   TIOCGICOUNT          the transitions of CTS, DSR and CD, and the trailing edges of RI; a
//                        change the test asked for at this call is made once it has read them
//   TIOCMIWAIT           sleeps until a counter of a line in the mask moved since the call
//                        began, then returns 0. It sleeps in poll(), on an inotify descriptor
//                        watching the device's state file and on the slave itself, so it takes
//                        no CPU while nothing happens. A signal whose handler runs ends it with
//                        EINTR; unlike the kernel's call it is never restarted, whether or not
//                        the handler was installed with SA_RESTART. A hang-up (the pty master
//                        closed) or the removal of the modem device ends it with EIO.
//
// A hung-up slave fails every one of them with EIO, as the kernel fails every ioctl on it, and
// so does a slave whose modem device was removed, as a serial driver's port once removed. A
// device made to lack TIOCMIWAIT or TIOCGICOUNT answers those with ENOTTY, as a USB serial
// driver without them does.
//
// Data moving on the slave while a TIOCMIWAIT sleeps wakes the poll() inside the kernel, which
// finds nothing for it and sleeps again: the calling thread is switched in and out, though the
// call does not return. The kernel's own call sleeps through data.
#include "ModemState.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

using namespace fakemodem;

using IoctlFunction = int (*)(int, unsigned long, ...);

IoctlFunction realIoctl()
{
    static const auto function = reinterpret_cast<IoctlFunction>(dlsym(RTLD_NEXT, "ioctl"));
    return function;
}

// Read once, when the library is loaded: the environment is not read again while other
// threads may be changing it.
char g_folder[PATH_MAX];

__attribute__((constructor)) void readFolder()
{
    const char *folder = std::getenv(folderVariable);
    if (folder && std::strlen(folder) < sizeof g_folder)
        std::strcpy(g_folder, folder);
}

bool isModemRequest(unsigned long request)
{
    switch (request) {
    case TIOCMGET:
    case TIOCMSET:
    case TIOCMBIS:
    case TIOCMBIC:
    case TIOCMIWAIT:
    case TIOCGICOUNT:
        return true;
    default:
        return false;
    }
}

int fail(int error)
{
    errno = error;
    return -1;
}

// The mapped state of the modem device behind a descriptor, for the length of one call.
class Device {
public:
    Device() = default;
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;
    ~Device()
    {
        if (m_state)
            munmap(m_state, sizeof(State));
        if (m_file >= 0)
            close(m_file);
    }

    // False when `fd` is not a pseudo-terminal slave made into a modem device; wasRemoved()
    // then tells whether it was one that has been removed.
    bool open(int fd)
    {
        struct stat slave {};
        if (g_folder[0] == '\0' || fstat(fd, &slave) != 0 || !S_ISCHR(slave.st_mode) ||
            !isPseudoTerminalSlave(slave.st_rdev) ||
            !stateFilePath(m_path, sizeof m_path, g_folder, slave.st_rdev))
            return false;
        m_file = ::open(m_path, O_RDWR | O_CLOEXEC);
        if (m_file < 0 && errno == ENOENT)
            m_wasRemoved = removedDeviceWas(slave);
        struct stat file {};
        if (m_file < 0 || fstat(m_file, &file) != 0 || file.st_size < off_t(sizeof(State)))
            return false;
        void *mapped = mmap(nullptr, sizeof(State), PROT_READ | PROT_WRITE, MAP_SHARED, m_file, 0);
        if (mapped == MAP_FAILED)
            return false;
        m_state = static_cast<State *>(mapped);
        return m_state->magic == stateMagic && m_state->version == stateVersion &&
               m_state->slaveCreatedSec == slave.st_ctim.tv_sec &&
               m_state->slaveCreatedNsec == slave.st_ctim.tv_nsec;
    }

    bool wasRemoved() const { return m_wasRemoved; }
    State &state() const { return *m_state; }
    const char *path() const { return m_path; }
    // Wakes the waiters, which watch the file for writes: what is written does not matter.
    void ringBell() const
    {
        const std::uint32_t ring = 0;
        [[maybe_unused]] const ssize_t written =
            pwrite(m_file, &ring, sizeof ring, off_t(bellOffset));
    }
    bool removed() const
    {
        struct stat file {};
        return fstat(m_file, &file) != 0 || file.st_nlink == 0;
    }

private:
    bool removedDeviceWas(const struct stat &slave) const
    {
        char remains[PATH_MAX];
        if (std::snprintf(remains, sizeof remains, "%s%s", m_path, removedSuffix) >=
            int(sizeof remains))
            return false;
        const int file = ::open(remains, O_RDONLY | O_CLOEXEC);
        if (file < 0)
            return false;
        State copy{};
        const bool whole = read(file, &copy, sizeof copy) == ssize_t(sizeof copy);
        close(file);
        return whole && copy.magic == stateMagic && copy.version == stateVersion &&
               copy.slaveCreatedSec == slave.st_ctim.tv_sec &&
               copy.slaveCreatedNsec == slave.st_ctim.tv_nsec;
    }

    char m_path[PATH_MAX] = {};
    int m_file = -1;
    State *m_state = nullptr;
    bool m_wasRemoved = false;
};

bool movedWithin(const Snapshot &before, const Snapshot &now, unsigned long mask)
{
    return ((mask & TIOCM_RNG) && now.rng != before.rng) ||
           ((mask & TIOCM_DSR) && now.dsr != before.dsr) ||
           ((mask & TIOCM_CD) && now.dcd != before.dcd) ||
           ((mask & TIOCM_CTS) && now.cts != before.cts);
}

void drain(int fd)
{
    char events[4096];
    while (read(fd, events, sizeof events) > 0) {
    }
}

// The inotify instance a thread waits with, made on its first wait and closed when the thread
// ends. Closing an instance waits for the kernel to retire its marks, for milliseconds; a
// watch removed from a living instance is retired in the background.
class ThreadWatch {
public:
    ThreadWatch() = default;
    ThreadWatch(const ThreadWatch &) = delete;
    ThreadWatch &operator=(const ThreadWatch &) = delete;
    ~ThreadWatch()
    {
        if (m_fd >= 0)
            close(m_fd);
    }

    int fd()
    {
        // A child made by fork() shares its parent's instance, and would take its events.
        if (m_fd >= 0 && m_owner != getpid()) {
            close(m_fd);
            m_fd = -1;
        }
        if (m_fd < 0) {
            m_fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
            m_owner = getpid();
        }
        return m_fd;
    }

private:
    int m_fd = -1;
    pid_t m_owner = 0;
};

thread_local ThreadWatch t_watch;

int waitForChange(const Device &device, int fd, unsigned long mask)
{
    State &state = device.state();
    if (state.lacks & lacksWait)
        return fail(ENOTTY);
    state.waitCalls.fetch_add(1);
    const int watch = t_watch.fd();
    if (watch < 0)
        return -1;
    drain(watch);
    // Watching starts before the counters are noted, so no change can fall in between.
    const int watched = inotify_add_watch(watch, device.path(), IN_MODIFY | IN_ATTRIB);
    if (watched < 0)
        return -1;
    const Snapshot before = snapshot(state);
    state.waitersBlocked.fetch_add(1);
    int error = 0;
    for (;;) {
        pollfd fds[2] = {{watch, POLLIN, 0}, {fd, 0, 0}};
        if (poll(fds, 2, -1) < 0) {
            error = errno;
            break;
        }
        state.waitWakeups.fetch_add(1);
        if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            error = EIO;
            break;
        }
        drain(watch);
        if (device.removed()) {
            error = EIO;
            break;
        }
        if (movedWithin(before, snapshot(state), mask))
            break;
    }
    state.waitersBlocked.fetch_sub(1);
    inotify_rm_watch(watch, watched);
    drain(watch);
    return error != 0 ? fail(error) : 0;
}

int answer(const Device &device, int fd, unsigned long request, void *arg)
{
    State &state = device.state();
    switch (request) {
    case TIOCMIWAIT:
        // The mask travels in the argument itself.
        return waitForChange(device, fd, reinterpret_cast<unsigned long>(arg) & 0xffffffffUL);
    case TIOCGICOUNT: {
        if (state.lacks & lacksCount)
            return fail(ENOTTY);
        if (!arg)
            return fail(EFAULT);
        std::uint32_t call = state.countCalls.fetch_add(1) + 1;
        const Snapshot now = snapshot(state);
        serial_icounter_struct counts{};
        counts.cts = int(now.cts);
        counts.dsr = int(now.dsr);
        counts.rng = int(now.rng);
        counts.dcd = int(now.dcd);
        std::memcpy(arg, &counts, sizeof counts);
        if (state.changeAtCount.compare_exchange_strong(call, 0)) {
            changeFarLines(state, state.changeOn.load(), state.changeOff.load());
            device.ringBell();
        }
        return 0;
    }
    case TIOCMGET: {
        if (!arg)
            return fail(EFAULT);
        state.getCalls.fetch_add(1);
        const int lines = int(snapshot(state).lines);
        std::memcpy(arg, &lines, sizeof lines);
        return 0;
    }
    default: { // TIOCMSET, TIOCMBIS, TIOCMBIC
        if (!arg)
            return fail(EFAULT);
        int value = 0;
        std::memcpy(&value, arg, sizeof value);
        const std::uint32_t given = std::uint32_t(value) & outputLines;
        const std::uint32_t lines = snapshot(state).lines;
        if (request == TIOCMSET)
            changeLines(state, (lines & ~outputLines) | given);
        else if (request == TIOCMBIS)
            changeLines(state, lines | given);
        else
            changeLines(state, lines & ~given);
        return 0;
    }
    }
}

} // namespace

extern "C" {

// Lets a process find out whether the fake is loaded: dlsym(RTLD_DEFAULT, ...).
__attribute__((visibility("default"))) int serialtry_fakemodem_loaded()
{
    return 1;
}

__attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...) __THROW
{
    va_list args;
    va_start(args, request);
    void *arg = va_arg(args, void *);
    va_end(args);

    const IoctlFunction real = realIoctl();
    if (!real)
        return fail(ENOSYS);
    if (!isModemRequest(request))
        return real(fd, request, arg);
    const int savedErrno = errno;
    Device device;
    if (!device.open(fd)) {
        // A removed port's driver fails every call, as on a hung-up terminal.
        if (device.wasRemoved())
            return fail(EIO);
        errno = savedErrno;
        return real(fd, request, arg);
    }
    // A plain pseudo-terminal answers ENOTTY; a hung-up one EIO, which the device keeps.
    int probe = 0;
    if (real(fd, TIOCMGET, &probe) == -1 && errno == EIO)
        return -1;
    errno = savedErrno;
    return answer(device, fd, request, arg);
}

} // extern "C"
