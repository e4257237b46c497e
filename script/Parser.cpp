// SPDX-License-Identifier: GPL-3.0-or-later
#include "Parser.h"

#include "Shown.h"
#include "automation/Error.h"

#include <QRegularExpression>

#include <optional>
#include <stack>

namespace script {

namespace {

using std::chrono::milliseconds;

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

// The '\r' goes too, so a file with CRLF line ends reads like one with LF. As read() calls this on
// the whole line, a message cannot end in plain blanks.
QString withoutTrailingBlanks(QString text)
{
    while (!text.isEmpty() && (isBlank(text.back()) || text.back() == u'\r'))
        text.chop(1);
    return text;
}

// "250ms" or "2s", up to durationLimit.
std::optional<milliseconds> durationOf(const QString &word)
{
    // Nine digits at most keep number * 1000 far inside qint64. A sign, a fraction or a blank
    // before the unit does not match.
    static const QRegularExpression form(QStringLiteral("^([0-9]{1,9})(ms|s)$"));
    const QRegularExpressionMatch match = form.match(word);
    if (!match.hasMatch())
        return std::nullopt;
    const qint64 number = match.captured(1).toLongLong();
    const milliseconds duration{match.captured(2) == u"s" ? number * 1000 : number};
    // The comparison is across units: 86400s gives 86,400,000 ms and passes, while 86401s and
    // 86400001ms are refused.
    if (duration > durationLimit)
        return std::nullopt;
    return duration;
}

QString badDuration(const QString &step, const QString &word)
{
    return QStringLiteral("%1 takes a duration such as 250ms or 2s (up to %2s), not '%3'")
        .arg(step)
        .arg(durationLimit.count())
        .arg(shownText(word));
}

// Takes the lines in order through read() or problem(), then finish() once, which moves the result
// out and ends the reader's use.
class Reader {
public:
    explicit Reader(const exchange::MessageRules &rules) : m_rules(rules) {}

    void read(int line, const QString &text);
    void problem(int line, const QString &reason) { m_parsed.problems.append({line, reason}); }
    Parsed finish();

private:
    // Where a finished step belongs: the innermost open repeat, or the script itself when none is
    // open. The answer changes as m_open is pushed and popped, so it is asked for at the moment of
    // appending.
    Steps &target() { return m_open.empty() ? m_parsed.steps : m_open.top().steps; }
    void message(Step step, const QString &rest);
    void expect(Step step, const QString &rest);

    exchange::MessageRules m_rules;
    Parsed m_parsed;
    std::stack<Step> m_open; // repeats whose end is still to come, innermost on top
};

void Reader::read(int line, const QString &text)
{
    const QString trimmed = withoutTrailingBlanks(text);
    qsizetype start = 0;
    while (start < trimmed.size() && isBlank(trimmed[start]))
        ++start;
    if (start == trimmed.size() || trimmed[start] == u'#')
        return;
    qsizetype wordEnd = start;
    while (wordEnd < trimmed.size() && !isBlank(trimmed[wordEnd]))
        ++wordEnd;
    const QString word = trimmed.sliced(start, wordEnd - start);
    // What follows the word, from after the one blank that ends it.
    const QString rest = wordEnd < trimmed.size() ? trimmed.sliced(wordEnd + 1) : QString();
    // send and block get `rest` as it stands, so a second blank after the word is still in it; the
    // other steps take the trimmed form.
    const QString restTrimmed = rest.trimmed();

    Step step;
    step.line = line;
    if (word == u"send" || word == u"block") {
        step.kind = word == u"send" ? Step::Kind::Send : Step::Kind::Block;
        message(std::move(step), rest);
    } else if (word == u"expect") {
        step.kind = Step::Kind::Expect;
        expect(std::move(step), restTrimmed);
    } else if (word == u"wait") {
        step.kind = Step::Kind::Wait;
        if (const auto duration = durationOf(restTrimmed)) {
            step.time = *duration;
            target().append(std::move(step));
        } else {
            problem(line, badDuration(QStringLiteral("wait"), restTrimmed));
        }
    } else if (word == u"repeat") {
        static const QRegularExpression count(QStringLiteral("^[0-9]{1,7}$"));
        step.kind = Step::Kind::Repeat;
        // Seven digits always fit an int. Whatever does not match, an empty word or "-3" included,
        // becomes 0 and so falls to the range check below.
        step.count = count.match(restTrimmed).hasMatch() ? restTrimmed.toInt() : 0;
        if (step.count < 1 || step.count > repeatLimit)
            problem(line, QStringLiteral("repeat takes a count from 1 to %1, not '%2'")
                              .arg(repeatLimit)
                              .arg(shownText(restTrimmed)));
        // Opened even so, so that its end is not taken for a stray one.
        m_open.push(std::move(step));
    } else if (word == u"end") {
        if (!restTrimmed.isEmpty())
            problem(
                line,
                QStringLiteral("end takes nothing after it, not '%1'").arg(shownText(restTrimmed)));
        if (m_open.empty()) {
            problem(line, QStringLiteral("end without a repeat before it"));
            return;
        }
        // The repeat is taken off before target() is asked, which then gives the repeat around it
        // or the script. Asked earlier, target() would be the steps of this very repeat.
        Step repeat = std::move(m_open.top());
        m_open.pop();
        target().append(std::move(repeat));
    } else {
        problem(line, QStringLiteral("unknown step '%1': a step is send, block, expect, wait, "
                                     "repeat or end, and a comment begins with #")
                          .arg(shownText(word)));
    }
}

// Converts the message only to find out whether the rules refuse it, and drops the bytes. The step
// keeps the text, and Runner::send converts it again when it runs.
void Reader::message(Step step, const QString &rest)
{
    const qsizetype typed = exchange::trimmedMessage(rest).size();
    if (typed > exchange::typedLimit) {
        problem(step.line, QStringLiteral("the message has %1 characters; a message holds at "
                                          "most %2, as typed in the window")
                               .arg(typed)
                               .arg(exchange::typedLimit));
        return;
    }
    try {
        if (step.kind == Step::Kind::Send)
            exchange::textMessage(rest, m_rules);
        else
            exchange::blockMessage(rest, m_rules);
    } catch (const automation::Error &error) {
        problem(step.line, error.text());
        return;
    }
    step.text = rest;
    target().append(std::move(step));
}

void Reader::expect(Step step, const QString &rest)
{
    // The last "within DURATION" of the line is the step's time; the pattern is what is before.
    static const QRegularExpression within(
        QStringLiteral("^(?:(.*?)[ \\t]+)?within[ \\t]+(\\S+)$"));
    QString source = rest;
    step.time = defaultStepTime;
    // The duration has to end the line, so only a last "within" counts: "OK within 500ms" gives
    // the pattern "OK" and 500 ms, while "within x within 2s" gives the pattern "within x".
    if (const QRegularExpressionMatch match = within.match(rest); match.hasMatch()) {
        const auto duration = durationOf(match.captured(2));
        if (!duration) {
            // A line that ends in "within" and some other word is not read as a pattern: "stay
            // within range" is refused for the duration 'range'.
            problem(step.line, badDuration(QStringLiteral("within"), match.captured(2)));
            return;
        }
        step.time = *duration;
        source = match.captured(1);
    }
    // Reached by a bare "expect" and by "expect within 2s", where nothing is left for the pattern.
    if (source.isEmpty()) {
        problem(step.line, QStringLiteral("expect needs a pattern: expect PATTERN [within "
                                          "DURATION]"));
        return;
    }
    step.pattern = BytePattern(source);
    if (!step.pattern.isValid()) {
        problem(step.line, QStringLiteral("the pattern '%1' is not a regular expression: %2")
                               .arg(shownText(source), step.pattern.error()));
        return;
    }
    target().append(std::move(step));
}

Parsed Reader::finish()
{
    // Innermost first: each unfinished repeat is a problem of the line it stands on.
    QList<Problem> unfinished;
    while (!m_open.empty()) {
        // The top is the innermost repeat and so the latest line; prepending turns the order round
        // to outermost first.
        unfinished.prepend({m_open.top().line, QStringLiteral("repeat without an end")});
        m_open.pop();
    }
    m_parsed.problems += unfinished;
    // Stable, so that two problems of one line stay in the order they were found: "repeat 0" with
    // no end reports its count first, then the missing end.
    std::stable_sort(m_parsed.problems.begin(), m_parsed.problems.end(),
                     [](const Problem &a, const Problem &b) { return a.line < b.line; });
    return std::move(m_parsed);
}

} // namespace

// Splits at '\n' alone. A last line without one is still read, a final '\n' adds no further line,
// and empty text gives no steps and no problems.
Parsed parseScript(QByteArrayView text, const exchange::MessageRules &rules)
{
    Reader reader(rules);
    int number = 0;
    qsizetype from = 0;
    while (from < text.size()) {
        qsizetype end = text.indexOf('\n', from);
        if (end < 0)
            end = text.size();
        ++number;
        const QByteArrayView line = text.sliced(from, end - from);
        from = end + 1;
        if (line.isValidUtf8())
            reader.read(number, QString::fromUtf8(line));
        else
            reader.problem(number, QStringLiteral("the line is not UTF-8 text"));
    }
    return reader.finish();
}

} // namespace script
