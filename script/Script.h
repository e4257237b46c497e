// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "BytePattern.h"

#include <QList>
#include <QString>

#include <chrono>

namespace script {

// How long an expect waits when its step says nothing, and how long a send waits for a line
// that is away.
inline constexpr std::chrono::milliseconds defaultStepTime{1000};

// One step of a script, as read from one of its lines.
struct Step {
    enum class Kind { Send, Block, Expect, Wait, Repeat };

    Kind kind = Kind::Send;
    int line = 0;                      // its line in the script, from 1
    QString text;                      // Send, Block: the message as typed
    BytePattern pattern;               // Expect
    std::chrono::milliseconds time{0}; // Expect: within this long; Wait: this long
    int count = 0;                     // Repeat: this many times
    QList<Step> steps;                 // Repeat: what it repeats
};

using Steps = QList<Step>;

} // namespace script
