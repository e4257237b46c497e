// SPDX-License-Identifier: GPL-3.0-or-later
#include "Registration.h"

#include "CommControl.h"

namespace serial {

// Registers a factory that builds a fresh CommControl per call, with or without a capture.
void registerCommControl(automation::ClassRegistry &registry, Capture &capture, Traffic *traffic,
                         bool reconnect)
{
    // The factory holds the capture by reference, so the capture must outlive its use too.
    registry.registerClass(commControlClassId, [&capture, traffic, reconnect] {
        return std::make_unique<CommControl>(&capture, traffic, CommOptions{reconnect, {}});
    });
}

void registerCommControl(automation::ClassRegistry &registry)
{
    registry.registerClass(commControlClassId, [] { return std::make_unique<CommControl>(); });
}

} // namespace serial
