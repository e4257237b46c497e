// SPDX-License-Identifier: GPL-3.0-or-later
#include "Shown.h"

#include "serial/capture/CaptureEscape.h"

#include <QStringList>

namespace script {

// Turns bytes, text, counts and durations into printable strings without keeping state;
// shownMessage relies on shownText for each line.
QString shownBytes(QByteArrayView bytes)
{
    return QLatin1Char('"') + QString::fromUtf8(serial::escapeCaptured(bytes)) + QLatin1Char('"');
}

QString shownText(const QString &text)
{
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Values caught here end at 0x9f, so two digits suffice; the zero fill makes a tab \x09.
        if (u < 0x20 || (u >= 0x7f && u < 0xa0))
            shown += QStringLiteral("\\x%1").arg(uint(u), 2, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

QString shownMessage(const QString &text)
{
    // Split first, since shownText would turn the line feeds into \x0a.
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &line : lines)
        line = shownText(line);
    return lines.join(QLatin1Char('\n'));
}

QString byteCount(qint64 count)
{
    return count == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(count);
}

QString shownDuration(std::chrono::milliseconds duration)
{
    // Seconds only when nothing is lost: 2000 gives "2 s", 1500 stays "1500 ms", 0 gives "0 s".
    return duration.count() % 1000 == 0 ? QStringLiteral("%1 s").arg(duration.count() / 1000)
                                        : QStringLiteral("%1 ms").arg(duration.count());
}

} // namespace script
