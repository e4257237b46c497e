// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

// The state of one simulated modem device: a small file, mapped into memory, in the folder named
// by SERIALTRY_FAKEMODEM_DIR. The process that drives the lines (the test, through FakeModem) and
// every process that has the fake preloaded (the program under test, or a ser2net serving the
// device) map the same file, so the lines can be driven from one process and watched in another.
//
// The file is named after the pseudo-terminal slave's device number. Its creation time is
// recorded too, so that a file left behind by an earlier pseudo-terminal with the same number
// (a test that crashed) is not mistaken for the current one's.
namespace fakemodem {

inline constexpr const char *folderVariable = "SERIALTRY_FAKEMODEM_DIR";

inline constexpr std::uint32_t stateMagic = 0x4d444d46; // "FMDM"
inline constexpr std::uint32_t stateVersion = 2;

// What the simulated driver lacks, as some USB serial drivers do; such calls fail with ENOTTY.
enum Lack : std::uint32_t {
    lacksNothing = 0,
    lacksWait = 1,  // TIOCMIWAIT
    lacksCount = 2, // TIOCGICOUNT
};

// Lines the program drives; the rest of TIOCMGET's bits are the far end's.
inline constexpr std::uint32_t outputLines = TIOCM_DTR | TIOCM_RTS;

struct State {
    std::uint32_t magic;
    std::uint32_t version;
    std::int64_t slaveCreatedSec; // st_ctim of the slave's device node
    std::int64_t slaveCreatedNsec;
    std::uint32_t lacks; // Lack bits

    // A sequence lock over the lines and counters: odd while a writer changes them.
    std::atomic<std::uint32_t> sequence;
    std::atomic<std::uint32_t> lines; // TIOCM_* bits, as TIOCMGET answers
    // Transitions counted as a serial driver counts them for TIOCGICOUNT: every change of CTS,
    // DSR and CD, and the trailing edge (on to off) of RI.
    std::atomic<std::uint32_t> cts;
    std::atomic<std::uint32_t> dsr;
    std::atomic<std::uint32_t> rng;
    std::atomic<std::uint32_t> dcd;

    // How the device was used, for the tests.
    std::atomic<std::uint32_t> waitCalls;     // TIOCMIWAIT calls made
    std::atomic<std::int32_t> waitersBlocked; // TIOCMIWAIT calls waiting now
    std::atomic<std::uint32_t> waitWakeups;   // times an asleep TIOCMIWAIT woke up to look
    std::atomic<std::uint32_t> getCalls;      // TIOCMGET calls made
    std::atomic<std::uint32_t> countCalls;    // TIOCGICOUNT calls made

    // Written with pwrite() after each change of the lines: the write, not the value, wakes the
    // waiters, which watch the file with inotify.
    std::uint32_t bell;

    // A change of the far end's lines made once, inside the TIOCGICOUNT call with this number
    // (counted as countCalls counts), after it has read the counters: a line that moves in the
    // instant after a program read them. 0: none.
    std::atomic<std::uint32_t> changeAtCount;
    std::atomic<std::uint32_t> changeOn;
    std::atomic<std::uint32_t> changeOff;
};

static_assert(std::atomic<std::uint32_t>::is_always_lock_free,
              "the state is shared between processes through plain memory");

inline constexpr std::size_t bellOffset = offsetof(State, bell);

struct Snapshot {
    std::uint32_t lines = 0;
    std::uint32_t cts = 0;
    std::uint32_t dsr = 0;
    std::uint32_t rng = 0;
    std::uint32_t dcd = 0;
};

inline Snapshot snapshot(const State &state)
{
    for (;;) {
        const std::uint32_t before = state.sequence.load(std::memory_order_acquire);
        if (before & 1)
            continue; // a writer is at work, for a few instructions
        Snapshot s;
        s.lines = state.lines.load(std::memory_order_relaxed);
        s.cts = state.cts.load(std::memory_order_relaxed);
        s.dsr = state.dsr.load(std::memory_order_relaxed);
        s.rng = state.rng.load(std::memory_order_relaxed);
        s.dcd = state.dcd.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (state.sequence.load(std::memory_order_relaxed) == before)
            return s;
    }
}

// Sets the lines to `lines`, counting the transitions. Any process may write.
inline void changeLines(State &state, std::uint32_t lines)
{
    std::uint32_t sequence = state.sequence.load(std::memory_order_relaxed);
    for (;;) {
        if (sequence & 1) {
            sequence = state.sequence.load(std::memory_order_relaxed);
            continue;
        }
        if (state.sequence.compare_exchange_weak(sequence, sequence + 1, std::memory_order_acquire))
            break;
    }
    const std::uint32_t old = state.lines.load(std::memory_order_relaxed);
    const std::uint32_t moved = old ^ lines;
    if (moved & TIOCM_CTS)
        state.cts.fetch_add(1, std::memory_order_relaxed);
    if (moved & TIOCM_DSR)
        state.dsr.fetch_add(1, std::memory_order_relaxed);
    if (moved & TIOCM_CD)
        state.dcd.fetch_add(1, std::memory_order_relaxed);
    if ((old & TIOCM_RI) && !(lines & TIOCM_RI)) // the trailing edge
        state.rng.fetch_add(1, std::memory_order_relaxed);
    state.lines.store(lines, std::memory_order_relaxed);
    state.sequence.store(sequence + 2, std::memory_order_release);
}

// Raises the far end's lines in `on` and lowers those in `off`, in one step.
inline void changeFarLines(State &state, std::uint32_t on, std::uint32_t off)
{
    const std::uint32_t far = TIOCM_CTS | TIOCM_DSR | TIOCM_CD | TIOCM_RI;
    changeLines(state, (snapshot(state).lines | (on & far)) & ~(off & far));
}

// The state file of the device with number `device` in `folder`: false when the name does not
// fit `size`.
inline bool stateFilePath(char *out, std::size_t size, const char *folder, dev_t device)
{
    const int n = std::snprintf(out, size, "%s/tty%u.%u", folder, major(device), minor(device));
    return n > 0 && std::size_t(n) < size;
}

// Appended to the state file's name for what remains of a removed device: a copy of its state,
// by which the descriptors that had it open fail as a removed port's do.
inline constexpr char removedSuffix[] = ".removed";

// Pseudo-terminal slaves (Unix 98) have these major numbers.
inline bool isPseudoTerminalSlave(dev_t device)
{
    return major(device) >= 136 && major(device) <= 143;
}

} // namespace fakemodem
