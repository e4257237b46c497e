// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Traffic.h"
#include "automation/ClassRegistry.h"
#include "serial/CommInterface.h"
#include "serial/capture/Capture.h"
#include "serial/ports/PortList.h"

#include <QStringList>

// The serial layer's one face to the program: the control is reached through the class
// registry, and the capture the program hands it comes with this header.
namespace serial {

// Makes the built-in serial communications control creatable by its class id; every control
// made feeds `capture` and tells `traffic` (when given) what passes, and both must outlive them.
// `reconnect`: a port whose device or server goes away while open is opened again when the same
// one returns.
void registerCommControl(automation::ClassRegistry &registry, Capture &capture,
                         Traffic *traffic = nullptr, bool reconnect = true);
// The same for controls that feed no capture.
void registerCommControl(
    automation::ClassRegistry &registry = automation::ClassRegistry::instance());

// The serial devices on this machine and the ports that name them, one a line, for a listing
// on the command line; it needs no application object. Inline, so that a build that stands in
// for the registration (a test's) still lists.
inline QStringList serialPortList()
{
    return portList();
}

} // namespace serial
