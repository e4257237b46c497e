// SPDX-License-Identifier: GPL-3.0-or-later
#include "Registration.h"

#include "CommControl.h"

namespace serial {

// Registers a factory under the control's class id that builds a new CommControl at each call; the
// capture is held by reference, so it must outlive the factory's use.
void registerCommControl(automation::ClassRegistry &registry, Capture &capture, bool reconnect)
{
    registry.registerClass(commControlClassId, [&capture, reconnect] {
        return std::make_unique<CommControl>(&capture, CommOptions{reconnect, {}});
    });
}

void registerCommControl(automation::ClassRegistry &registry)
{
    registry.registerClass(commControlClassId, [] { return std::make_unique<CommControl>(); });
}

} // namespace serial
