// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFlags>

namespace serial {

// Modem lines that changed, as a line reports them: CTS, DSR and CD at each change, RI as a
// ring ends.
enum class ModemLine { Cts = 0x1, Dsr = 0x2, Cd = 0x4, Ring = 0x8 };
Q_DECLARE_FLAGS(ModemLines, ModemLine)

} // namespace serial

Q_DECLARE_OPERATORS_FOR_FLAGS(serial::ModemLines)
