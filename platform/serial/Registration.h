// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CommInterface.h"
#include "automation/ClassRegistry.h"

#include <QStringList>

namespace serial {

// Makes the built-in serial communications control creatable by its class id.
void registerCommControl(
    automation::ClassRegistry &registry = automation::ClassRegistry::instance());

// The serial devices on this machine and the ports that name them, one a line, for a listing
// on the command line; it needs no application object.
QStringList serialPortList();

} // namespace serial
