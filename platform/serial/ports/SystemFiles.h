// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "automation/Printable.h"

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

// Text read from the system (a device's own strings, a process's name) is printed as every
// outside text is.
using automation::printable;

} // namespace serial
