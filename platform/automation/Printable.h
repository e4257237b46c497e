// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace automation {

// Text from outside the program (a device's own strings, a process's or a file's name, an
// environment variable's value, an argument) as a message may carry it to a terminal, a log
// or a message box: control characters, which such a text may hold (a terminal's escape
// sequences among them), and the backslash are written \xNN, so that the text is shown as it
// is and reads back exactly.
inline QString printable(const QString &text)
{
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7f && u < 0xa0) || u == '\\')
            shown += QStringLiteral("\\x%1").arg(uint(u), 2, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

} // namespace automation
