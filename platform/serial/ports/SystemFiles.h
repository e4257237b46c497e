// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace serial {

// Where the system's files about devices are read from: /sys, /dev and the lock files under
// /run/lock, all below `root`. The root is "" on a running system; tests put a tree of their
// own there. Processes are always looked up in the real /proc.
struct SystemFiles {
    QString root;

    // `path` ("/dev/ttyUSB0") as found below the root.
    QString at(const QString &path) const { return root + path; }
    // A path found below the root as the system names it.
    QString shown(const QString &found) const
    {
        return !root.isEmpty() && found.startsWith(root + QLatin1Char('/'))
                   ? found.sliced(root.size())
                   : found;
    }
};

// Text read from the system (a device's own strings, a process's name) as it may be printed:
// control characters, which a device or a process may put in, are written \xNN.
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

} // namespace serial
