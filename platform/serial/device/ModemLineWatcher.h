// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "serial/ModemLines.h"

#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>

#include <atomic>
#include <thread>

struct serial_icounter_struct;

namespace serial {

// Watches the modem lines CTS, DSR, CD and RI of an open serial device and reports their
// changes on the thread it lives in.
//
// A worker thread sleeps in the kernel (TIOCMIWAIT) until a line moves and then reads the
// driver's transition counters (TIOCGICOUNT), so that a pulse shorter than the wake-up is not
// missed and a ring counts once, as it ends. Nothing runs while the lines are still. A driver
// without those two calls is sampled with TIOCMGET instead, which each watch says once on
// stderr. A device without modem lines (a pseudo-terminal) is left alone.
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

    // Watches the device open on `fd` until stop(); `label` names it in messages. Returns
    // false, and watches nothing, when the device has no modem lines.
    bool start(int fd, const QString &label);
    // Ends the watch, and with it the worker thread. The descriptor must stay open until it
    // returns.
    void stop();

    // The name the worker thread runs under.
    static constexpr const char *threadName = "modem-lines";

signals:
    // Lines that changed since the last report, at least one.
    void linesChanged(serial::ModemLines lines);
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
    std::atomic<int> m_moved{0};          // ModemLines, gathered until reported
    Outcome m_outcome = Outcome::Running; // written by the worker before m_workerDone
    const char *m_failedCall = nullptr;
    int m_failedError = 0;

    // Sampling, for drivers that cannot wait.
    QTimer m_sampleTimer;
    int m_sampledLines = 0; // written by the worker too, before it ends
};

} // namespace serial
