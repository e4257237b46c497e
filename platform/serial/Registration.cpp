// SPDX-License-Identifier: GPL-3.0-or-later
#include "Registration.h"

#include "CommControl.h"

namespace serial {

void registerCommControl(automation::ClassRegistry &registry, Capture &capture)
{
    registry.registerClass(commControlClassId,
                           [&capture] { return std::make_unique<CommControl>(&capture); });
}

void registerCommControl(automation::ClassRegistry &registry)
{
    registry.registerClass(commControlClassId, [] { return std::make_unique<CommControl>(); });
}

} // namespace serial
