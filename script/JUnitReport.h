// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Parser.h"
#include "RunObserver.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

namespace script {

// A run as a JUnit XML report, which CI systems read: one test suite named after the script,
// one test case for each expect that ran (a failure when it did not match), and one with an
// error where the port failed or a signal stopped the run.
class JUnitReport : public RunObserver {
public:
    // `name`: the script's, as the suite and the test cases' class are named.
    explicit JUnitReport(const QString &name);

    void opened(Clock::duration) override {}
    void sent(const Place &, const QByteArray &, Clock::duration) override {}
    void matched(const Place &place, const Match &match, Clock::duration at) override;
    void missed(const Place &place, const QByteArray &received, qint64 dropped,
                Clock::duration at) override;
    void waiting(const Place &, Clock::duration) override {}
    void away(Clock::duration) override {}
    void back(Clock::duration) override {}
    void lineFailed(const Place *place, const QString &reason, Clock::duration at) override;
    void stopped(const Place *place, Clock::duration at) override;
    void noted(const QString &, Clock::duration) override {}
    void finished(Outcome outcome, Clock::duration at) override;

    // A script that was not run for its problems: one test case with an error listing them.
    void refused(const QList<Problem> &problems);

    QByteArray xml() const;

private:
    struct Case {
        QString name;
        double seconds = 0;
        enum class Result { Passed, Failure, Error } result = Result::Passed;
        QString message;
        QString detail;
    };

    QString m_name;
    QDateTime m_started;
    double m_seconds = 0;
    QList<Case> m_cases;
};

} // namespace script
