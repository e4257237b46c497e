// SPDX-License-Identifier: GPL-3.0-or-later
#include "ConsoleReport.h"

#include "Shown.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace script {

namespace {

using std::chrono::duration_cast;
using Seconds = std::chrono::duration<double>;
using Milliseconds = std::chrono::duration<double, std::milli>;

// Writes a run's events as timed lines of text and sums them up at the end. Each event builds its
// text from placeText() and stepText() and hands it to line(), which puts the time in front. On
// the way the events count sends and expects, collect reply times and remember where the run
// failed or stopped; finished() draws on all of that, so it has to come last.
void write(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    // Flushed each time, so that a log read through a pipe keeps up with the run.
    std::fflush(stream);
}

QString timeText(Clock::duration at)
{
    // Padded to nine characters so that the texts line up: 1.5 s is written as "1.500" after four
    // spaces.
    return QStringLiteral("%1 s").arg(duration_cast<Seconds>(at).count(), 9, 'f', 3);
}

// The value at `share` (0 to 1) of `sorted`, by the nearest rank.
Clock::duration percentile(const QList<Clock::duration> &sorted, double share)
{
    // Of five times, share 0.5 gives ceil(2.5) = 3, the third smallest, and 0.99 gives ceil(4.95)
    // = 5, the largest. The list must not be empty, as there would be no rank to clamp to.
    const auto rank = static_cast<qsizetype>(std::ceil(share * double(sorted.size())));
    return sorted.at(std::clamp<qsizetype>(rank, 1, sorted.size()) - 1);
}

} // namespace

ConsoleReport::ConsoleReport(std::FILE *out, std::FILE *errors) : m_out(out), m_errors(errors) {}

QString ConsoleReport::placeText(const Place &place)
{
    QString text = QStringLiteral("line %1").arg(place.step ? place.step->line : 0);
    QStringList passes;
    for (const Place::Pass &pass : place.passes)
        passes << QStringLiteral("%1/%2").arg(pass.number).arg(pass.count);
    if (!passes.isEmpty())
        text += QStringLiteral(" (%1)").arg(passes.join(QStringLiteral(", ")));
    return text;
}

QString ConsoleReport::durationText(Clock::duration duration)
{
    const double ms = duration_cast<Milliseconds>(duration).count();
    // The unit and decimals are chosen before rounding, so 9.996 ms is written as "10.00 ms" and
    // not "10.0 ms".
    if (ms < 10)
        return QStringLiteral("%1 ms").arg(ms, 0, 'f', 2);
    if (ms < 1000)
        return QStringLiteral("%1 ms").arg(ms, 0, 'f', 1);
    return QStringLiteral("%1 s").arg(ms / 1000, 0, 'f', 3);
}

QString ConsoleReport::stepText(const Step &step)
{
    // There is no default label, so that a compiler can warn of a kind left out; the return below
    // serves values outside the enum.
    switch (step.kind) {
    case Step::Kind::Send:
        return QStringLiteral("send");
    case Step::Kind::Block:
        return QStringLiteral("block");
    case Step::Kind::Expect:
        return QStringLiteral("expect %1").arg(shownText(step.pattern.source()));
    case Step::Kind::Wait:
        return QStringLiteral("wait %1").arg(shownDuration(step.time));
    case Step::Kind::Repeat:
        return QStringLiteral("repeat %1").arg(step.count);
    }
    return {};
}

void ConsoleReport::line(std::FILE *stream, Clock::duration at, const QString &text)
{
    write(stream, timeText(at) + QStringLiteral("  ") + text + QLatin1Char('\n'));
}

void ConsoleReport::opened(Clock::duration at)
{
    line(m_out, at, QStringLiteral("COM2 open"));
}

void ConsoleReport::sent(const Place &place, const QByteArray &bytes, Clock::duration at)
{
    // Counts calls, so a send that is reported on five passes of a repeat counts five times.
    ++m_sends;
    line(m_out, at,
         QStringLiteral("%1  %2 %3")
             .arg(placeText(place), stepText(*place.step), shownBytes(bytes)));
}

void ConsoleReport::matched(const Place &place, const Match &match, Clock::duration at)
{
    ++m_expects;
    // Each time is kept, as the percentiles in the summary need the whole list.
    m_replies.append(match.reply);
    // The texts go into a single arg() call, which does not look for placeholders in what it
    // inserts: a pattern or reply holding "%1" comes out as it is.
    line(m_out, at,
         QStringLiteral("%1  %2: matched %3 after %4")
             .arg(placeText(place), stepText(*place.step), shownBytes(match.bytes),
                  durationText(match.reply)));
}

void ConsoleReport::missed(const Place &place, const QByteArray &received, qint64 dropped,
                           Clock::duration at)
{
    // A missed expect counts as well, so the summary can say "3 expects, 2 matched".
    ++m_expects;
    // Kept for finished(), which is not told the place.
    m_failedAt = placeText(place);
    // The count includes the dropped bytes: 100 bytes received after 20 dropped are given as 120,
    // with the first 20 said to be left out. Only when both are zero did nothing come.
    QString came = received.isEmpty() && dropped == 0
                       ? QStringLiteral("nothing came since the last match")
                       : QStringLiteral("what came since the last match: %1 (%2)")
                             .arg(shownBytes(received), byteCount(received.size() + dropped));
    if (dropped > 0)
        came += QStringLiteral(", its first %1 left out").arg(byteCount(dropped));
    line(m_out, at,
         QStringLiteral("%1  %2: FAILED, no match within %3; %4")
             .arg(placeText(place), stepText(*place.step), shownDuration(place.step->time), came));
}

void ConsoleReport::waiting(const Place &place, Clock::duration at)
{
    line(m_out, at, QStringLiteral("%1  %2").arg(placeText(place), stepText(*place.step)));
}

void ConsoleReport::away(Clock::duration at)
{
    line(m_out, at, QStringLiteral("COM2 went away; waiting for it to come back"));
}

void ConsoleReport::back(Clock::duration at)
{
    line(m_out, at, QStringLiteral("COM2 is back and open again"));
}

void ConsoleReport::lineFailed(const Place *place, const QString &reason, Clock::duration at)
{
    // A null place means that the port failed before a step was reached, while it was being
    // opened.
    m_failedAt = place ? placeText(*place) : QStringLiteral("opening COM2");
    const QString where =
        place ? QStringLiteral("%1  %2").arg(placeText(*place), stepText(*place->step))
              : QStringLiteral("opening COM2");
    line(m_out, at, QStringLiteral("%1: FAILED: %2").arg(where, shownMessage(reason)));
    // The same failure for the error stream, with the program's name in place of the time.
    write(m_errors, QStringLiteral("serialtry: %1: %2\n").arg(where, shownMessage(reason)));
}

void ConsoleReport::stopped(const Place *place, Clock::duration at)
{
    // Also set when nothing failed: finished() uses it to say where the run stopped.
    m_failedAt = place ? placeText(*place) : QStringLiteral("opening COM2");
    line(m_out, at, QStringLiteral("stopped by a signal at %1").arg(m_failedAt));
}

void ConsoleReport::noted(const QString &text, Clock::duration at)
{
    line(m_out, at, shownMessage(text));
}

void ConsoleReport::finished(Outcome outcome, Clock::duration at)
{
    const int matches = int(m_replies.size());
    // Adds the plural s for everything but one: "1 send", "0 sends", "2 sends".
    const auto counted = [](int count, const QString &word) {
        return QStringLiteral("%1 %2").arg(count).arg(count == 1 ? word : word + u's');
    };
    QString summary = QStringLiteral("%1, %2, %3 matched")
                          .arg(counted(m_sends, QStringLiteral("send")),
                               counted(m_expects, QStringLiteral("expect")))
                          .arg(matches);
    // Without a match there are no times to sort, and percentile() needs at least one.
    if (matches > 0) {
        // A copy is sorted, so m_replies keeps the order in which the replies came.
        QList<Clock::duration> sorted = m_replies;
        std::sort(sorted.begin(), sorted.end());
        summary += QStringLiteral("; reply times min %1, p50 %2, p99 %3, max %4")
                       .arg(durationText(sorted.front()), durationText(percentile(sorted, 0.5)),
                            durationText(percentile(sorted, 0.99)), durationText(sorted.back()));
    }
    QString result;
    // Every outcome but Passed names m_failedAt, so missed(), lineFailed() or stopped() must have
    // been called before.
    switch (outcome) {
    case Outcome::Passed:
        result = QStringLiteral("passed");
        break;
    case Outcome::Failed:
        result = QStringLiteral("FAILED: no match at %1").arg(m_failedAt);
        break;
    case Outcome::LineFailed:
        result = QStringLiteral("FAILED: the port failed at %1").arg(m_failedAt);
        break;
    case Outcome::Stopped:
        result = QStringLiteral("stopped at %1").arg(m_failedAt);
        break;
    }
    line(m_out, at, QStringLiteral("%1; %2").arg(result, summary));
}

} // namespace script
