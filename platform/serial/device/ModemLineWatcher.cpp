// SPDX-License-Identifier: GPL-3.0-or-later
#include "ModemLineWatcher.h"

#include "serial/CommConstants.h"
#include "serial/LogCategory.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <linux/serial.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <utility>

namespace serial {

namespace {

constexpr int watchedLines = TIOCM_CTS | TIOCM_DSR | TIOCM_CD | TIOCM_RNG;

void onWakeSignal(int) {}

// The signal that ends the worker's wait. Its handler does nothing; what matters is that it
// is installed without SA_RESTART, so that the interrupted ioctl returns EINTR instead of
// going back to sleep. Sent only to the worker threads, with pthread_kill().
int wakeSignal()
{
    static const int number = [] {
        const int signal = SIGRTMIN + 4;
        struct sigaction action {};
        action.sa_handler = onWakeSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(signal, &action, nullptr);
        return signal;
    }();
    return number;
}

void drainReports(int fd)
{
    quint64 count = 0;
    while (read(fd, &count, sizeof count) > 0) {
    }
}

} // namespace

ModemLineWatcher::ModemLineWatcher(QObject *parent) : QObject(parent)
{
    m_reportFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_reportFd >= 0) {
        m_reportNotifier.setSocket(m_reportFd);
        connect(&m_reportNotifier, &QSocketNotifier::activated, this,
                &ModemLineWatcher::onWorkerReport);
    }
    m_sampleTimer.setInterval(modemLineSampleInterval);
    connect(&m_sampleTimer, &QTimer::timeout, this, &ModemLineWatcher::sample);
}

ModemLineWatcher::~ModemLineWatcher()
{
    stop();
    m_reportNotifier.setEnabled(false);
    if (m_reportFd >= 0)
        close(m_reportFd);
}

void ModemLineWatcher::start(int fd, const QString &label)
{
    stop();
    int lines = 0;
    if (ioctl(fd, TIOCMGET, &lines) != 0)
        return;
    m_fd = fd;
    m_label = label;
    m_sampledLines = lines;

    serial_icounter_struct counts{};
    // On a disconnected device the worker's first reading fails too, and reports it.
    if (ioctl(fd, TIOCGICOUNT, &counts) != 0 && errno != EIO) {
        startSampling("TIOCGICOUNT", errno);
        return;
    }
    if (m_reportFd < 0) {
        startSampling("eventfd", EMFILE);
        return;
    }
    wakeSignal();
    m_stopping = false;
    m_workerDone = false;
    m_changes = {};
    m_outcome = Outcome::Running;
    m_reportNotifier.setEnabled(true);
    try {
        m_worker = std::thread(&ModemLineWatcher::watch, this, counts);
    } catch (const std::system_error &e) {
        m_reportNotifier.setEnabled(false);
        startSampling("pthread_create", e.code().value());
    }
}

void ModemLineWatcher::stop()
{
    ++m_generation;
    m_sampleTimer.stop();
    joinWorker();
    m_fd = -1;
}

void ModemLineWatcher::joinWorker()
{
    if (!m_worker.joinable())
        return;
    m_stopping = true;
    // A signal that lands just before the worker enters the ioctl is spent in the handler, and
    // the call then sleeps: repeat until the worker has left. It says so on the report
    // descriptor.
    const pthread_t worker = m_worker.native_handle();
    while (!m_workerDone) {
        pthread_kill(worker, wakeSignal());
        pollfd report{m_reportFd, POLLIN, 0};
        poll(&report, 1, int(modemWatchWakeRetry.count()));
        drainReports(m_reportFd);
    }
    m_worker.join();
    drainReports(m_reportFd);
    m_reportNotifier.setEnabled(false);
    m_changes = {};
}

void ModemLineWatcher::watch(serial_icounter_struct counts)
{
    pthread_setname_np(pthread_self(), threadName);
    // The thread starts with its creator's signal mask; the wake-up must get through.
    sigset_t wake;
    sigemptyset(&wake);
    sigaddset(&wake, wakeSignal());
    pthread_sigmask(SIG_UNBLOCK, &wake, nullptr);
    while (!m_stopping) {
        // The kernel's wait notes the counters as they are when it is entered and sleeps until
        // they move from there: a change since the last reading would wait for the next one.
        // So the counters are read right before each wait, and a change is reported first.
        serial_icounter_struct now{};
        int result = 0;
        while ((result = ioctl(m_fd, TIOCGICOUNT, &now)) != 0 && errno == EINTR && !m_stopping) {
        }
        if (result != 0) {
            if (errno == EINTR)
                break;
            finish(errno == EIO ? Outcome::Disconnected : Outcome::Unsupported, "TIOCGICOUNT",
                   errno);
            return;
        }
        // The counters only grow, and wrap: the difference counts across the wrap too.
        const ModemChanges moved{
            quint32(now.cts) - quint32(counts.cts), quint32(now.dsr) - quint32(counts.dsr),
            quint32(now.dcd) - quint32(counts.dcd), quint32(now.rng) - quint32(counts.rng)};
        counts = now;
        if (moved.any()) {
            {
                const std::lock_guard lock(m_changesLock);
                m_changes += moved;
            }
            const quint64 one = 1;
            [[maybe_unused]] const ssize_t written = write(m_reportFd, &one, sizeof one);
            continue;
        }
        if (ioctl(m_fd, TIOCMIWAIT, watchedLines) != 0 && errno != EINTR) {
            finish(errno == EIO ? Outcome::Disconnected : Outcome::Unsupported, "TIOCMIWAIT",
                   errno);
            return;
        }
    }
    finish(Outcome::Running, nullptr, 0);
}

void ModemLineWatcher::finish(Outcome outcome, const char *call, int error)
{
    // Sampling takes over from the lines as they are now, so that what this thread reported
    // before its wait failed is not reported again.
    int lines = 0;
    if (outcome == Outcome::Unsupported && ioctl(m_fd, TIOCMGET, &lines) == 0)
        m_sampledLines = lines;
    m_outcome = outcome;
    m_failedCall = call;
    m_failedError = error;
    m_workerDone = true;
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t written = write(m_reportFd, &one, sizeof one);
}

void ModemLineWatcher::onWorkerReport()
{
    drainReports(m_reportFd);
    Outcome outcome = Outcome::Running;
    if (m_workerDone && m_worker.joinable()) {
        m_worker.join();
        m_reportNotifier.setEnabled(false);
        outcome = m_outcome;
        if (outcome == Outcome::Unsupported) {
            startSampling(m_failedCall, m_failedError);
        } else {
            m_fd = -1;
        }
    }
    // Taken once a worker that ended has been joined, so that its last changes come too.
    ModemChanges moved;
    {
        const std::lock_guard lock(m_changesLock);
        std::swap(moved, m_changes);
    }
    // Signals last, and each only while the watch they belong to lasts: a receiver may stop
    // the watch or start another.
    const quint64 generation = m_generation;
    if (moved.any())
        emit linesChanged(moved);
    if (outcome == Outcome::Disconnected && generation == m_generation)
        emit disconnected();
}

void ModemLineWatcher::startSampling(const char *call, int error)
{
    qCWarning(lcSerial,
              "%s: the driver cannot wait for modem-line changes (%s: %s); sampling CTS, DSR, "
              "CD and RI every %lld ms instead",
              qPrintable(m_label), call, std::strerror(error),
              static_cast<long long>(modemLineSampleInterval.count()));
    m_sampleTimer.start();
}

void ModemLineWatcher::sample()
{
    int lines = 0;
    if (ioctl(m_fd, TIOCMGET, &lines) != 0) {
        if (errno == EIO) {
            stop();
            emit disconnected();
        }
        return;
    }
    // Sampling sees a line's state, not its changes: at most one of each between two looks.
    const int changed = lines ^ m_sampledLines;
    ModemChanges moved;
    moved.cts = (changed & TIOCM_CTS) ? 1 : 0;
    moved.dsr = (changed & TIOCM_DSR) ? 1 : 0;
    moved.cd = (changed & TIOCM_CD) ? 1 : 0;
    // A ring counts as it ends, as the drivers count it.
    moved.rings = (m_sampledLines & TIOCM_RNG) && !(lines & TIOCM_RNG) ? 1 : 0;
    m_sampledLines = lines;
    if (moved.any())
        emit linesChanged(moved);
}

} // namespace serial
