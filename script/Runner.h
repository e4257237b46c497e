// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RunObserver.h"
#include "Script.h"
#include "exchange/Message.h"
#include "serial/control/Traffic.h"

#include <QByteArray>
#include <QList>
#include <QObject>

#include <deque>
#include <functional>
#include <optional>

class QEventLoop;

namespace automation {
class Control;
}

namespace script {

// Runs a script's steps on the serial control, through the properties and the event the window
// uses, in the same order: COM2 is opened as the open button does; a send or block step sets the
// receive threshold and writes OutData as the send buttons do; each receive event is read as the
// window's handler reads it. The bytes each read takes, which the traffic tells, are gathered for
// the expect steps to match. While an expect waits, the threshold is 1, so that a reply shorter
// than what was sent is matched as soon as it comes.
//
// A line that goes away is waited for while a step lasts: a send waits up to defaultStepTime
// for it to come back, an expect until its own time is up. The event loop runs while a step
// waits; nothing polls.
class Runner : public QObject {
    Q_OBJECT

public:
    struct Setup {
        exchange::MessageRules rules;
        bool reconnect = true; // as the control was registered: a line that goes is waited for
    };

    // `control` is fresh and outlives the runner; `traffic` is the one the control tells.
    Runner(automation::Control &control, serial::Traffic &traffic, QList<RunObserver *> observers,
           Setup setup, QObject *parent = nullptr);
    ~Runner() override;

    // Opens the port, runs the steps until one fails, closes the port.
    Outcome run(const Steps &steps);
    // Ends the run as soon as the event loop comes round (a termination signal).
    void stop();

private:
    void openPort();
    void closePort();
    void runSteps(const Steps &steps);
    void send(const Step &step);
    void expect(const Step &step);
    void pause(const Step &step);

    void onEvent(qint32 event);
    void onComm();
    void onTaken(const QByteArray &bytes, serial::TrafficTime firstArrived);
    void onSent(serial::TrafficTime at);
    // Runs the event loop until `done` holds (true) or `deadline` passes (false).
    bool waitUntil(Clock::time_point deadline, const std::function<bool()> &done);
    void wake();

    Place place(const Step &step) const;
    Clock::duration since() const { return Clock::now() - m_began; }
    template <typename Call> void tell(Call call)
    {
        for (RunObserver *observer : m_observers)
            call(*observer);
    }

    automation::Control &m_control;
    QList<RunObserver *> m_observers;
    Setup m_setup;
    Clock::time_point m_began;
    QList<Place::Pass> m_passes;  // of the repeats around the running step
    const Step *m_step = nullptr; // the running step

    // Received since the last match; each read's end in it and when its first byte came.
    QByteArray m_received;
    struct Read {
        qsizetype end = 0;
        Clock::time_point arrived;
    };
    std::deque<Read> m_reads;
    qint64 m_dropped = 0;                  // bytes before m_received that did not fit
    Clock::time_point m_opened;            // the port opened
    std::deque<Clock::time_point> m_sends; // when the latest sends went out, oldest first
    short m_threshold = 0;                 // the receive threshold last written

    bool m_away = false;           // the line went and is waited for
    std::optional<QString> m_lost; // why the line is gone for good
    bool m_stopping = false;
    QEventLoop *m_loop = nullptr; // while a step waits
};

} // namespace script
