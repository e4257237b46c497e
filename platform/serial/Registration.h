// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "automation/ClassRegistry.h"

#include <QUuid>

namespace serial {

// Class id under which the serial communications control is created.
inline const QUuid commControlClassId{"{648A5600-2C6E-101B-82B6-000000000014}"};

// Makes the built-in serial communications control creatable by its class id.
void registerCommControl(automation::ClassRegistry &registry = automation::ClassRegistry::instance());

} // namespace serial
