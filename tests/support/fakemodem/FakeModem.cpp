// SPDX-License-Identifier: GPL-3.0-or-later
#include "FakeModem.h"

#include "ModemState.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace fakemodem;

namespace {

// Makes the shared state file through which a test plays the far end of a serial line on a
// pseudo-terminal. The constructor builds the file for one slave device and maps it; the setters
// then change the lines in the mapping and ring a bell, a write to the file that wakes the
// waiters. The getters read lines and call counters back from the same memory. A null state
// pointer marks a failed construction: setters then do nothing and getters return zeros. The
// destructor removes the file and leaves a marker in its place.
QString systemError(const char *what, const QString &path)
{
    // errno is read here, so call this straight after the failing call, before a close() or
    // munmap() can change it.
    return QStringLiteral("%1 %2: %3")
        .arg(QLatin1StringView(what), path, QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

// Each failing step sets the error text and returns with m_state still null.
FakeModem::FakeModem(const QString &slavePath, int lacks)
{
    const QByteArray folder = qgetenv(folderVariable);
    if (folder.isEmpty()) {
        m_error = QStringLiteral("%1 is not set; %2")
                      .arg(QLatin1StringView(folderVariable), howToPreload());
        return;
    }
    if (!QDir().mkpath(QFile::decodeName(folder))) {
        m_error = QStringLiteral("cannot make the folder %1").arg(QFile::decodeName(folder));
        return;
    }
    struct stat slave {};
    if (stat(QFile::encodeName(slavePath).constData(), &slave) != 0) {
        m_error = systemError("cannot look at", slavePath);
        return;
    }
    // The device number means something only for a device file, so the file type is tested first.
    if (!S_ISCHR(slave.st_mode) || !isPseudoTerminalSlave(slave.st_rdev)) {
        m_error = QStringLiteral("%1 is not a pseudo-terminal slave").arg(slavePath);
        return;
    }
    char path[PATH_MAX];
    if (!stateFilePath(path, sizeof path, folder.constData(), slave.st_rdev)) {
        m_error = QStringLiteral("the folder name in %1 is too long")
                      .arg(QLatin1StringView(folderVariable));
        return;
    }
    m_path = QFile::decodeName(path);
    // A marker left by an earlier device of the same number has to go before the new state
    // appears. Usually there is none, and the failure is ignored.
    unlink((QByteArray(path) + removedSuffix).constData());

    // Made under another name and renamed into place, so that no process ever sees it half
    // written.
    const QByteArray draft = QByteArray(path) + ".new";
    const int file = ::open(draft.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // Truncation empties an old draft, and growing it again fills it with zero bytes, so the
    // fields not set below start at zero.
    if (file < 0 || ftruncate(file, sizeof(State)) != 0) {
        m_error = systemError("cannot make", QFile::decodeName(draft));
        if (file >= 0)
            ::close(file);
        return;
    }
    // Shared, so that stores reach the file and the other processes that map it.
    void *mapped = mmap(nullptr, sizeof(State), PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
    if (mapped == MAP_FAILED) {
        m_error = systemError("cannot map", QFile::decodeName(draft));
        ::close(file);
        return;
    }
    auto *state = static_cast<State *>(mapped);
    state->magic = stateMagic;
    state->version = stateVersion;
    // Pseudo-terminal numbers are used again, so the number in the file name does not identify the
    // device alone; its change time is kept with it.
    state->slaveCreatedSec = slave.st_ctim.tv_sec;
    state->slaveCreatedNsec = slave.st_ctim.tv_nsec;
    state->lacks = std::uint32_t(lacks);
    // Replaces a file already under that name in one step. The mapping and the descriptor stay
    // with the renamed file.
    if (rename(draft.constData(), path) != 0) {
        m_error = systemError("cannot rename", QFile::decodeName(draft));
        munmap(mapped, sizeof(State));
        ::close(file);
        return;
    }
    // Set last, so a non-null m_state means a complete file in place. The descriptor stays open
    // for ringBell() and for the identity check in the destructor.
    m_file = file;
    m_state = state;
}

FakeModem::~FakeModem()
{
    if (!m_state)
        return;
    const QByteArray path = QFile::encodeName(m_path);
    // Once this pseudo-terminal is closed, another one (of another test running alongside) may
    // get its number, and its device this file's name: that file is not this device's to
    // remove.
    struct stat mine {};
    struct stat named {};
    if (fstat(m_file, &mine) == 0 && stat(path.constData(), &named) == 0 &&
        mine.st_dev == named.st_dev && mine.st_ino == named.st_ino) {
        unlink(path.constData());
        // The removal is a change of the file's attributes: it wakes the waiters, which fail.
        // What remains says which device was removed, so that its descriptors fail from then
        // on.
        const QByteArray remains = path + removedSuffix;
        const int file =
            ::open(remains.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (file >= 0) {
            // Copies the state from the mapping, so it has to come before munmap().
            [[maybe_unused]] const ssize_t written = ::write(file, m_state, sizeof(State));
            ::close(file);
        }
    }
    munmap(m_state, sizeof(State));
    ::close(m_file);
}

// Tells only about the current process, by looking for a symbol among its loaded libraries.
// Whether the folder variable is set is left to the constructor.
bool FakeModem::preloaded()
{
    return dlsym(RTLD_DEFAULT, "serialtry_fakemodem_loaded") != nullptr;
}

QString FakeModem::howToPreload()
{
#ifdef SERIALTRY_FAKEMODEM_LIBRARY
    const QString library = QStringLiteral(SERIALTRY_FAKEMODEM_LIBRARY);
#else
    const QString library = QStringLiteral("libserialtry_fakemodem.so");
#endif
    return QStringLiteral("run under ctest, or with LD_PRELOAD=%1 and %2 set to a folder")
        .arg(library, QLatin1StringView(folderVariable));
}

// Bits outside these four far-end lines are ignored, and the lines this side drives keep their
// state. A line in both masks ends up off: with CTS on, setLines(DSR, CTS | DSR) leaves both off.
// The bell rings even when nothing changed.
void FakeModem::setLines(int on, int off)
{
    if (!m_state)
        return;
    const std::uint32_t far = TIOCM_CTS | TIOCM_DSR | TIOCM_CD | TIOCM_RI;
    const std::uint32_t lines = snapshot(*m_state).lines;
    changeLines(*m_state, (lines | (std::uint32_t(on) & far)) & ~(std::uint32_t(off) & far));
    ringBell();
}

// Needs a state, which its callers check.
void FakeModem::ringBell()
{
    // The write itself is what the waiters are woken by.
    const std::uint32_t ring = ++m_state->bell;
    // A store into mapped memory raises no file event, so the same number is written once more
    // through the descriptor. A failure aborts, since the waiters would otherwise sleep on.
    if (pwrite(m_file, &ring, sizeof ring, off_t(bellOffset)) != ssize_t(sizeof ring))
        qFatal("cannot ring the bell of %s: %s", qPrintable(m_path), std::strerror(errno));
}

// Flips the given lines one change at a time, then rings once for the whole burst. With CTS off,
// three times gives on, off, on; an even number ends where it began.
void FakeModem::toggle(int lines, int times)
{
    if (!m_state)
        return;
    const std::uint32_t far = TIOCM_CTS | TIOCM_DSR | TIOCM_CD | TIOCM_RI;
    for (int i = 0; i < times; ++i)
        changeLines(*m_state, snapshot(*m_state).lines ^ (std::uint32_t(lines) & far));
    ringBell();
}

// Changes no line now and rings no bell: the request waits in the shared state, and a second one
// overwrites it.
void FakeModem::setLinesAfterNextCount(int on, int off)
{
    if (!m_state)
        return;
    m_state->changeOn = std::uint32_t(on);
    m_state->changeOff = std::uint32_t(off);
    // Stored after both masks, as this number is what arms the request. After 4 count calls it is
    // set to 5.
    m_state->changeAtCount = m_state->countCalls.load() + 1;
}

int FakeModem::lines() const
{
    return m_state ? int(snapshot(*m_state).lines) : 0;
}

FakeModem::Counts FakeModem::counts() const
{
    if (!m_state)
        return {};
    // One snapshot supplies the four counts. They are returned by position, so their order must
    // match that of Counts.
    const Snapshot s = snapshot(*m_state);
    return {s.cts, s.dsr, s.rng, s.dcd};
}

quint32 FakeModem::waitCalls() const
{
    // 0 can also mean that construction failed, here and in the other counters.
    return m_state ? m_state->waitCalls.load() : 0;
}

int FakeModem::waitersBlocked() const
{
    return m_state ? m_state->waitersBlocked.load() : 0;
}

quint32 FakeModem::waitWakeups() const
{
    return m_state ? m_state->waitWakeups.load() : 0;
}

quint32 FakeModem::getCalls() const
{
    return m_state ? m_state->getCalls.load() : 0;
}

quint32 FakeModem::countCalls() const
{
    return m_state ? m_state->countCalls.load() : 0;
}

// Needs both: at least `calls` wait calls so far, and someone blocked at this moment. The event
// loop does not run meanwhile, so the waiter must be in another thread or process. Without a state
// both stay 0 and it times out.
bool FakeModem::waitUntilWaiting(quint32 calls, int timeoutMs) const
{
    const QDeadlineTimer deadline(timeoutMs);
    // The condition comes before the deadline, so a timeout of 0 still tests it once.
    while (waitCalls() < calls || waitersBlocked() < 1) {
        if (deadline.hasExpired())
            return false;
        usleep(1000);
    }
    return true;
}
