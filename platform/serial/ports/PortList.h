// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "SystemFiles.h"

#include <QStringList>

namespace serial {

// The serial devices on this machine, one a line: the device's stable name, the kernel's name,
// the driver, the USB ids and the device's own strings, who holds it, and which COM<n> names
// it; then a line for each COM<n> that names a line on another machine or a device not among
// them. One line saying so when there is no serial device.
QStringList portList(const SystemFiles &files = {});

} // namespace serial
