// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Script.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>

namespace script {

using Clock = std::chrono::steady_clock;

// Where a step runs: the step, and for each repeat around it, outermost first, which pass of how
// many this is.
struct Place {
    struct Pass {
        int number = 0; // from 1
        int count = 0;
    };
    const Step *step = nullptr;
    QList<Pass> passes;
};

// How a run ended.
enum class Outcome {
    Passed,     // every expect matched
    Failed,     // an expect did not match in its time
    LineFailed, // the port could not be opened or used, or was away for longer than a step
    Stopped,    // a termination signal ended it
};

// An expect that matched.
struct Match {
    QByteArray bytes;        // what the pattern matched
    Clock::duration reply{}; // from the send before it to the arrival of the bytes that ended it
};

// What a script's run tells as it goes. Each `at` is the time since the run began: for a step,
// when it began.
class RunObserver {
public:
    virtual ~RunObserver() = default;

    virtual void opened(Clock::duration at) = 0;
    virtual void sent(const Place &place, const QByteArray &bytes, Clock::duration at) = 0;
    virtual void matched(const Place &place, const Match &match, Clock::duration at) = 0;
    // `received`: what came since the last match (its newest part, if `dropped` bytes before it
    // did not fit).
    virtual void missed(const Place &place, const QByteArray &received, qint64 dropped,
                        Clock::duration at) = 0;
    virtual void waiting(const Place &place, Clock::duration at) = 0;
    // The line went away and is waited for; it is back.
    virtual void away(Clock::duration at) = 0;
    virtual void back(Clock::duration at) = 0;
    // The port failed: at opening (no place), or at a step.
    virtual void lineFailed(const Place *place, const QString &reason, Clock::duration at) = 0;
    virtual void stopped(const Place *place, Clock::duration at) = 0;
    // Something to know that changes nothing: closing the port failed, or the script ended while
    // the line was away.
    virtual void noted(const QString &text, Clock::duration at) = 0;
    virtual void finished(Outcome outcome, Clock::duration at) = 0;
};

} // namespace script
