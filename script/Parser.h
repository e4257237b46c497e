// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Script.h"
#include "exchange/Message.h"

#include <QByteArrayView>
#include <QList>
#include <QString>

namespace script {

// A line of a script that is not a step, and why.
struct Problem {
    int line = 0;
    QString reason;
};

struct Parsed {
    Steps steps;
    QList<Problem> problems; // in the order of their lines; the steps are not to be run
};

// Reads a script: one step a line, as UTF-8 text.
//   send TEXT                          the message TEXT as a text send
//   block TEXT                         the message TEXT as a 20-byte block
//   expect PATTERN [within DURATION]   a regular expression over what came since the last match
//   wait DURATION
//   repeat N ... end                   the steps between, N times (1 to repeatLimit); nested
//   # ...                              a comment; blank lines are left out as well
// DURATION is a whole number of milliseconds or seconds: 250ms, 2s. A message is held to
// exchange::typedLimit characters and its escapes are read by `rules`; a message those rules
// refuse is a problem of its line. Every line is read, so that all problems are found at once.
Parsed parseScript(QByteArrayView text, const exchange::MessageRules &rules);

inline constexpr int repeatLimit = 1'000'000;
// The longest duration a step takes.
inline constexpr std::chrono::seconds durationLimit{86'400};

} // namespace script
