// SPDX-License-Identifier: GPL-3.0-or-later
// Stands in for the serial control's registration in a build of the program's own main() for
// tst_failedstart: it registers nothing, so building the window fails as it does when the
// control's class is missing. Linked before the serial control's library, this definition is
// taken and the library's is never pulled in.
#include "serial/control/Registration.h"

namespace serial {

void registerCommControl(automation::ClassRegistry &, Capture &, Traffic *, bool) {}

} // namespace serial
