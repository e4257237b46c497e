// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RunObserver.h"

#include <QList>
#include <QString>

#include <cstdio>

namespace script {

// What a run says as it goes, for a person or a CI log: each step on a line of `out` with its
// time, and at the end a summary with the reply times of the matched expects. A failure of the
// port also goes to `errors`, as every error of the program does.
class ConsoleReport : public RunObserver {
public:
    ConsoleReport(std::FILE *out, std::FILE *errors);

    void opened(Clock::duration at) override;
    void sent(const Place &place, const QByteArray &bytes, Clock::duration at) override;
    void matched(const Place &place, const Match &match, Clock::duration at) override;
    void missed(const Place &place, const QByteArray &received, qint64 dropped,
                Clock::duration at) override;
    void waiting(const Place &place, Clock::duration at) override;
    void away(Clock::duration at) override;
    void back(Clock::duration at) override;
    void lineFailed(const Place *place, const QString &reason, Clock::duration at) override;
    void stopped(const Place *place, Clock::duration at) override;
    void noted(const QString &text, Clock::duration at) override;
    void finished(Outcome outcome, Clock::duration at) override;

    // "line 4 (2/5, 3/10)": the step's line, and the pass of each repeat around it.
    static QString placeText(const Place &place);
    // A reply time as the report writes it: "0.31 ms", "12.4 ms", "1.250 s".
    static QString durationText(Clock::duration duration);
    // What a step is, as the report names it: "send", "expect ok\r\n", "wait 2 s".
    static QString stepText(const Step &step);

private:
    void line(std::FILE *stream, Clock::duration at, const QString &text);

    std::FILE *m_out;
    std::FILE *m_errors;
    int m_sends = 0;
    int m_expects = 0;
    QList<Clock::duration> m_replies; // of the matched expects
    QString m_failedAt;               // where the run failed, for the summary
};

} // namespace script
