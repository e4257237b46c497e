// SPDX-License-Identifier: GPL-3.0-or-later
#include "LogCategory.h"

namespace serial {

Q_LOGGING_CATEGORY(lcSerial, "serialtry.serial")

} // namespace serial
