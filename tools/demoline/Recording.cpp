// SPDX-License-Identifier: GPL-3.0-or-later
#include "demoline/Recording.h"

#include "automation/Error.h"
#include "serial/capture/CaptureEscape.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>

#include <optional>

namespace demoline {

namespace {

// A record's time, "2026-12-15T13:20:01.123456+01:00", in microseconds since the epoch.
std::optional<qint64> timeOf(const QByteArray &text)
{
    // The fraction must be exactly six digits and the offset must be present. The three groups
    // split the text into date with time, fraction and offset, because QDateTime keeps only
    // milliseconds and would lose the last three digits.
    static const QRegularExpression form(QStringLiteral(
        "^(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d)\\.(\\d{6})([+-]\\d\\d:\\d\\d|Z)$"));
    const QRegularExpressionMatch match = form.match(QString::fromLatin1(text));
    if (!match.hasMatch())
        return std::nullopt;
    const QDateTime seconds =
        QDateTime::fromString(match.captured(1) + match.captured(3), Qt::ISODate);
    // The pattern checks digits, not ranges: a month of 13 matches it and is refused here.
    if (!seconds.isValid())
        return std::nullopt;
    // The fraction was left out of the parsed time, so it is added back whole: 1000 ms and
    // "123456" give 1000000 + 123456 = 1123456.
    return seconds.toMSecsSinceEpoch() * 1000 + match.captured(2).toLongLong();
}

} // namespace

// One pass over the file: a tx record with bytes opens an exchange, and the rx records after it
// join the last exchange opened. sentAt holds that send's time.
Recording Recording::read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw automation::Error(
            QStringLiteral("cannot read the capture %1: %2").arg(path, file.errorString()));
    const auto bad = [&path](int line, const QString &what) {
        return automation::Error(QStringLiteral("%1, line %2: %3, not a capture's record")
                                     .arg(path)
                                     .arg(line)
                                     .arg(what));
    };
    Recording recording;
    qint64 sentAt = 0;
    int number = 0;
    while (!file.atEnd()) {
        QByteArray record = file.readLine();
        ++number;
        if (!record.endsWith('\n'))
            break; // cut short by a program that ended while writing it
        record.chop(1);
        const QList<QByteArray> fields = record.split(' ');
        if (fields.size() < 2)
            throw bad(number, QStringLiteral("it has no kind"));
        const std::optional<qint64> time = timeOf(fields.at(0));
        if (!time)
            throw bad(number, QStringLiteral("its time is not RFC 3339 with microseconds"));
        const QByteArray &kind = fields.at(1);
        static const QList<QByteArray> others{"open", "settings", "close", "event"};
        // Skipped only after the time check, so a bad time is an error in these records too.
        if (others.contains(kind))
            continue;
        if (kind != "tx" && kind != "rx")
            throw bad(number, QStringLiteral("its kind is not one a capture writes"));
        // The two spaces after time and kind count as well: a 32-character time and "tx" put the
        // payload at 36. A record that ends right after its kind is 35 long, so the start is
        // clamped for sliced(), which must not begin past the end.
        const qsizetype payloadStart = fields.at(0).size() + kind.size() + 2;
        const auto bytes = serial::unescapeCaptured(
            QByteArrayView(record).sliced(qMin(payloadStart, record.size())));
        if (!bytes)
            throw bad(number, QStringLiteral("its bytes are not escaped as a capture's are"));
        if (kind == "tx" && bytes->isEmpty())
            continue; // nothing went out, and nothing can be matched to it
        if (kind == "tx") {
            recording.exchanges.append({number, *bytes, {}});
            sentAt = *time;
        } else if (recording.exchanges.isEmpty()) {
            ++recording.leadingReplies;
        } else {
            // Delays count from the send, not from the reply before. A clock set back between the
            // records would make one negative, so it becomes 0.
            recording.exchanges.last().replies.append(
                {std::chrono::microseconds(qMax<qint64>(0, *time - sentAt)), *bytes});
        }
    }
    return recording;
}

} // namespace demoline
