// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "demoline/Recording.h"
#include "demoline/VirtualLine.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <deque>
#include <functional>

namespace demoline {

// The demo line's far end that plays a device from a recording: when the program's bytes
// match the next send recorded, the replies that followed it go back at their recorded delays
// after it. Bytes that cannot become that send are reported and get no answer; the send
// awaited stays the same.
class ReplayLine {
public:
    using Report = std::function<void(const QString &text)>;

    // Throws automation::Error naming the system error.
    ReplayLine(Recording recording, Report report);
    ReplayLine(const ReplayLine &) = delete;
    ReplayLine &operator=(const ReplayLine &) = delete;

    const QString &devicePath() const { return m_line.devicePath(); }

    // Plays until wakeFd becomes readable (the caller reads it), sleeping in poll() until the
    // program sends or a reply is due. Throws automation::Error when the line or wakeFd fails in
    // a way that waiting cannot mend.
    void serveUntilReadable(int wakeFd);

    // How many of the recorded sends the program has made so far.
    qsizetype sendsMatched() const { return m_next; }

private:
    using Clock = std::chrono::steady_clock;

    bool readFromLine();
    void heard(QByteArrayView bytes);
    void writeDue();

    static constexpr std::chrono::milliseconds HangupRetry{100};

    VirtualLine m_line;
    Recording m_recording;
    Report m_report;
    qsizetype m_next = 0; // the exchange whose send is awaited
    QByteArray m_heard;   // the program's bytes that may still become that send
    struct Due {
        Clock::time_point at;
        QByteArray bytes;
    };
    std::deque<Due> m_due; // replies to come, soonest first
    QByteArray m_pending;  // replies due, waiting for room on the line
};

} // namespace demoline
