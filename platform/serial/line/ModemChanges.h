// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>

#include <limits>

namespace serial {

// How many times each modem line changed since a line last reported: CTS, DSR and CD at each
// change, RI as each ring ends. A count stops at the largest number rather than wrapping.
struct ModemChanges {
    quint32 cts = 0;
    quint32 dsr = 0;
    quint32 cd = 0;
    quint32 rings = 0;

    bool any() const { return (cts | dsr | cd | rings) != 0; }

    ModemChanges &operator+=(const ModemChanges &other)
    {
        cts = sum(cts, other.cts);
        dsr = sum(dsr, other.dsr);
        cd = sum(cd, other.cd);
        rings = sum(rings, other.rings);
        return *this;
    }

    static quint32 sum(quint32 a, quint32 b)
    {
        return a > std::numeric_limits<quint32>::max() - b ? std::numeric_limits<quint32>::max()
                                                           : a + b;
    }
};

} // namespace serial
