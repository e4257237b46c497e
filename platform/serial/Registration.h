// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CommInterface.h"
#include "automation/ClassRegistry.h"

namespace serial {

// Makes the built-in serial communications control creatable by its class id.
void registerCommControl(
    automation::ClassRegistry &registry = automation::ClassRegistry::instance());

} // namespace serial
