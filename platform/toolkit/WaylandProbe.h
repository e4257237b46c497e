// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>

namespace toolkit {

// What a Wayland compositor told a short connection of our own, made before Qt connects to it.
enum class WaylandCompositor {
    NotAsked,         // WAYLAND_SOCKET hands over a connection that only Qt may take
    Unreachable,      // no connection: no socket, no runtime folder, or it hung up on us
    Silent,           // it took the connection and did not answer in time
    DrawsFrames,      // it frames a window whose client leaves the frame to it
    LeavesFramesToUs, // it does not frame windows (or would not say so)
};

// Connects as Qt's Wayland platform would (WAYLAND_DISPLAY, else wayland-0, in
// XDG_RUNTIME_DIR), waits at most `patience` in all for the compositor's answers, and asks it
// how it would decorate a window that does not draw its own frame: it makes such a window,
// never shown, reads the mode the compositor gives its decoration and destroys it again.
WaylandCompositor probeWaylandCompositor(std::chrono::milliseconds patience);

// libwayland writes what it has to say (no runtime folder, a broken connection) straight to
// stderr. With a receiver set, each of its messages goes there instead, as one line without its
// line break; with nullptr, to stderr again.
void routeWaylandLog(void (*receiver)(const char *line));

} // namespace toolkit
