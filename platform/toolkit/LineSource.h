// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <chrono>
#include <optional>

namespace toolkit {

// When a memo's added line came about: the time to show beside it, and how long after the
// last request it came, when there was one.
struct LineStamp {
    std::chrono::system_clock::time_point at;
    std::optional<std::chrono::nanoseconds> sinceRequest;

    friend bool operator==(const LineStamp &, const LineStamp &) = default;
};

// Where a memo's added lines come from, told of each line as it is added: it may give the line
// a text of its own and a stamp.
class LineSource {
public:
    virtual ~LineSource() = default;
    virtual std::optional<LineStamp> lineAdded(QString &line) = 0;
};

} // namespace toolkit
