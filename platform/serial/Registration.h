// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Capture.h"
#include "CommInterface.h"
#include "automation/ClassRegistry.h"

// The serial layer's one face to the program: the control is reached through the class
// registry, and the capture the program hands it comes with this header.
namespace serial {

// Makes the built-in serial communications control creatable by its class id; every control
// made feeds `capture`, which must outlive them.
void registerCommControl(automation::ClassRegistry &registry, Capture &capture);
// The same for controls that feed no capture.
void registerCommControl(
    automation::ClassRegistry &registry = automation::ClassRegistry::instance());

} // namespace serial
