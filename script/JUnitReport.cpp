// SPDX-License-Identifier: GPL-3.0-or-later
#include "JUnitReport.h"

#include "ConsoleReport.h"
#include "Shown.h"

#include <QStringList>
#include <QSysInfo>
#include <QXmlStreamWriter>

#include <algorithm>

namespace script {

namespace {

// Collects what happens in a run as test cases and turns them into a JUnit XML document on
// request. A matched expect is a passed case, a missed one a failure, and a failed port, a stop by
// signal or a refused script an error. Cases keep the order in which they were reported. xml()
// only reads what is stored, so finished() has to come before it for the run's total time to be in
// the document.
double secondsOf(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

// XML 1.0 takes neither U+FFFE nor U+FFFF, which a device's bytes may hold as well-formed
// UTF-8 and the report's escaping leaves as they are: they are written as their bytes escaped.
QString xmlText(const QString &text)
{
    QString safe;
    safe.reserve(text.size());
    // For example U+FFFE, whose UTF-8 bytes are EF BF BE, becomes the text "\xef\xbf\xbe".
    for (const QChar c : text) {
        if (c.unicode() == 0xFFFE || c.unicode() == 0xFFFF) {
            // The cast to uchar comes first because a plain char may be negative, and EF would
            // then widen to ffffffef.
            for (const char byte : QString(c).toUtf8())
                safe += QStringLiteral("\\x%1").arg(uint(uchar(byte)), 2, 16, QLatin1Char('0'));
        } else {
            safe += c;
        }
    }
    return safe;
}

// Uses the console report's wording, so that a case can be found in the log by its name. The
// passes in the place keep the rounds of a repeat apart.
QString caseName(const Place &place)
{
    return QStringLiteral("%1: %2").arg(ConsoleReport::placeText(place),
                                        ConsoleReport::stepText(*place.step));
}

} // namespace

// The name is escaped once here, as it is written both for the suite and as the class name of each
// case. The timestamp in the report is the moment of construction, not of the first step.
JUnitReport::JUnitReport(const QString &name)
    : m_name(shownText(name)), m_started(QDateTime::currentDateTime())
{
}

void JUnitReport::matched(const Place &place, const Match &match, Clock::duration)
{
    // The case's time is how long the reply took.
    m_cases.append({caseName(place), secondsOf(match.reply), Case::Result::Passed, {}, {}});
}

void JUnitReport::missed(const Place &place, const QByteArray &received, qint64 dropped,
                         Clock::duration)
{
    // The count covers the dropped bytes too, so it can be larger than the bytes shown.
    QString detail = QStringLiteral("What came since the last match: %1 (%2)")
                         .arg(shownBytes(received), byteCount(received.size() + dropped));
    if (dropped > 0)
        detail += QStringLiteral(", its first %1 left out").arg(byteCount(dropped));
    // A missed expect has used up its whole time limit, so that limit is given as the case's time.
    m_cases.append({caseName(place), secondsOf(place.step->time), Case::Result::Failure,
                    QStringLiteral("no match within %1").arg(shownDuration(place.step->time)),
                    detail});
}

void JUnitReport::lineFailed(const Place *place, const QString &reason, Clock::duration)
{
    // An error and not a failure: JUnit keeps failures for checks that did not hold. No duration
    // is known here, so the time is 0.
    m_cases.append({place ? caseName(*place) : QStringLiteral("opening COM2"),
                    0,
                    Case::Result::Error,
                    shownMessage(reason),
                    {}});
}

void JUnitReport::stopped(const Place *place, Clock::duration)
{
    // A run cut short gets an error case, so that its report does not look like a pass.
    m_cases.append({place ? caseName(*place) : QStringLiteral("opening COM2"),
                    0,
                    Case::Result::Error,
                    QStringLiteral("stopped by a signal"),
                    {}});
}

void JUnitReport::finished(Outcome, Clock::duration at)
{
    // The outcome is not stored, since the cases already carry it.
    m_seconds = secondsOf(at);
}

void JUnitReport::refused(const QList<Problem> &problems)
{
    // All problems go into one case, a line for each, so a refused script counts as one test with
    // one error however many problems it has.
    QStringList lines;
    for (const Problem &problem : problems)
        lines << QStringLiteral("line %1: %2").arg(problem.line).arg(problem.reason);
    m_cases.append(
        {QStringLiteral("reading the script"), 0, Case::Result::Error,
         QStringLiteral("the script has %1 problems and was not run").arg(problems.size()),
         lines.join(QLatin1Char('\n'))});
}

QByteArray JUnitReport::xml() const
{
    const auto count = [this](Case::Result result) {
        return std::count_if(m_cases.begin(), m_cases.end(),
                             [result](const Case &c) { return c.result == result; });
    };
    // There is a single suite, so the same totals serve both the outer and the inner element.
    const QString tests = QString::number(m_cases.size());
    const QString failures = QString::number(count(Case::Result::Failure));
    const QString errors = QString::number(count(Case::Result::Error));
    const QString time = QString::number(m_seconds, 'f', 3);

    QByteArray xml;
    QXmlStreamWriter writer(&xml);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("testsuites"));
    writer.writeAttribute(QStringLiteral("name"), QStringLiteral("serialtry"));
    writer.writeAttribute(QStringLiteral("tests"), tests);
    writer.writeAttribute(QStringLiteral("failures"), failures);
    writer.writeAttribute(QStringLiteral("errors"), errors);
    writer.writeAttribute(QStringLiteral("time"), time);
    writer.writeStartElement(QStringLiteral("testsuite"));
    writer.writeAttribute(QStringLiteral("name"), m_name);
    writer.writeAttribute(QStringLiteral("tests"), tests);
    writer.writeAttribute(QStringLiteral("failures"), failures);
    writer.writeAttribute(QStringLiteral("errors"), errors);
    writer.writeAttribute(QStringLiteral("skipped"), QStringLiteral("0"));
    writer.writeAttribute(QStringLiteral("time"), time);
    // Local time to the second, without an offset from UTC.
    writer.writeAttribute(QStringLiteral("timestamp"), m_started.toString(Qt::ISODate));
    writer.writeAttribute(QStringLiteral("hostname"), shownText(QSysInfo::machineHostName()));
    for (const Case &c : m_cases) {
        writer.writeStartElement(QStringLiteral("testcase"));
        writer.writeAttribute(QStringLiteral("name"), xmlText(c.name));
        writer.writeAttribute(QStringLiteral("classname"), m_name);
        // Six decimals keep short replies readable: 0.31 ms is written as 0.000310.
        writer.writeAttribute(QStringLiteral("time"), QString::number(c.seconds, 'f', 6));
        // A passed case has no child element; its absence is what tells a reader of the format
        // that it passed.
        if (c.result != Case::Result::Passed) {
            writer.writeStartElement(c.result == Case::Result::Failure ? QStringLiteral("failure")
                                                                       : QStringLiteral("error"));
            // The writer escapes markup such as "<" and quotes by itself; xmlText() is for the two
            // characters that XML cannot hold even escaped.
            writer.writeAttribute(QStringLiteral("message"), xmlText(c.message));
            // The short reason is in the attribute, the longer account in the element's text when
            // there is one.
            if (!c.detail.isEmpty())
                writer.writeCharacters(xmlText(c.detail));
            writer.writeEndElement();
        }
        writer.writeEndElement();
    }
    // Closes the suite, then the outer element.
    writer.writeEndElement();
    writer.writeEndElement();
    writer.writeEndDocument();
    return xml;
}

} // namespace script
