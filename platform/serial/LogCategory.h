// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLoggingCategory>

namespace serial {

// What the serial control says on stderr beside its events and errors: a line that went away
// or came back, bytes discarded at closing, a driver whose modem lines are sampled. The
// program's message pattern puts the time and the category, "serialtry.serial", in front;
// QT_LOGGING_RULES can silence it.
Q_DECLARE_LOGGING_CATEGORY(lcSerial)

} // namespace serial
