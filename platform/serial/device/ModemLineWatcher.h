// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "serial/line/ModemChanges.h"

#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>

#include <atomic>
#include <mutex>
#include <thread>

struct serial_icounter_struct;

namespace serial {

// Watches the modem lines CTS, DSR, CD and RI of an open serial device and reports their
// changes on the thread it lives in.
//
// A worker thread sleeps in the kernel (TIOCMIWAIT) until a line moves and then reads the
// driver's transition counters (TIOCGICOUNT), so that every change counts, also a pulse shorter
// than the wake-up and two rings between two looks, and a ring counts once, as it ends. What
// the worker finds waits for this object's thread as a count for each line, however often the
// lines move meanwhile. Nothing runs while the lines are still. A driver without those two
// calls is sampled with TIOCMGET instead, which sees at most one change of each line between
// two looks, and which each watch says once on stderr. A device without modem lines (a
// pseudo-terminal) is left alone.
//
// TIOCMIWAIT waits for the counters to move from where they were when it was entered, so the
// worker reads them right before each wait and reports a change it finds there at once; only a
// change during the system call's own entry is left for the wait to see.
//
// A blocked ioctl is not woken by closing its descriptor, so stopping sends the worker a
// real-time signal, SIGRTMIN + 4, with pthread_kill() and joins it. The signal's handler is
// installed for the whole process, once, without SA_RESTART and doing nothing: the program
// must leave that signal to the watcher.
class ModemLineWatcher : public QObject {
    Q_OBJECT

public:
    explicit ModemLineWatcher(QObject *parent = nullptr);
    ~ModemLineWatcher() override;

    // Watches the device open on `fd` until stop(); `label` names it in messages. A device
    // without modem lines is left alone.
    void start(int fd, const QString &label);
    // Ends the watch, and with it the worker thread. The descriptor must stay open until it
    // returns.
    void stop();

    // The name the worker thread runs under.
    static constexpr const char *threadName = "modem-lines";

signals:
    // How often each line changed since the last report; at least one change.
    void linesChanged(serial::ModemChanges changes);
    // The device was disconnected: waiting for its lines failed with EIO. The watch has ended.
    void disconnected();

private:
    enum class Outcome { Running, Disconnected, Unsupported };

    void watch(serial_icounter_struct counts);
    void finish(Outcome outcome, const char *call, int error);
    void onWorkerReport();
    void joinWorker();
    void startSampling(const char *call, int error);
    void sample();

    int m_fd = -1;
    QString m_label;
    quint64 m_generation = 0; // counts watches, so that a report never outlives its own

    // Between the worker and this object's thread.
    std::thread m_worker;
    int m_reportFd = -1; // an eventfd the worker writes to; read on this object's thread
    QSocketNotifier m_reportNotifier{QSocketNotifier::Read}; // off while no worker runs
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_workerDone{false};
    std::mutex m_changesLock;
    ModemChanges m_changes;               // gathered until reported, guarded by m_changesLock
    Outcome m_outcome = Outcome::Running; // written by the worker before m_workerDone
    const char *m_failedCall = nullptr;
    int m_failedError = 0;

    // Sampling, for drivers that cannot wait.
    QTimer m_sampleTimer;
    int m_sampledLines = 0; // written by the worker too, before it ends
};

} // namespace serial
