// SPDX-License-Identifier: GPL-3.0-or-later
#include "Line.h"

#include "serial/LogCategory.h"

namespace serial {

// Works out how long closing a line may wait for unsent bytes and logs a warning with what was
// dropped; drainBeforeClose() takes its deadline from closeBound() and passes that same bound to
// reportDropped().
std::chrono::milliseconds closeBound(qint64 bytes, const LineSettings &settings)
{
    return settings.timeOnLine(bytes) + closeDrainMargin;
}

void reportDropped(const QString &label, qint64 count, std::chrono::milliseconds bound,
                   const char *taker)
{
    qCWarning(lcSerial,
              "%s: %lld bytes could not be sent before closing (%s took no more within %lld ms) "
              "and were discarded",
              qPrintable(label), static_cast<long long>(count), taker,
              static_cast<long long>(bound.count()));
}

} // namespace serial
