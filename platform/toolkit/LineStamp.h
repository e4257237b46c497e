// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <chrono>
#include <optional>

namespace toolkit {

// What a memo shows beside a line in its time margin: a moment, as the local time to the
// millisecond, and the wait that ended at it when there is one ("13:20:01.123 +12.3 ms").
struct LineStamp {
    std::chrono::system_clock::time_point at;
    std::optional<std::chrono::nanoseconds> wait;

    friend bool operator==(const LineStamp &, const LineStamp &) = default;
};

// A line to add to a memo: its text, and the stamp that goes beside it when there is one.
struct MemoLine {
    QString text;
    std::optional<LineStamp> stamp;
};

} // namespace toolkit
