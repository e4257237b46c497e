// SPDX-License-Identifier: GPL-3.0-or-later
#include "WaylandProbe.h"

#include "xdg-decoration-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

#include <wayland-client.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>

namespace toolkit {

namespace {

using Clock = std::chrono::steady_clock;

// Opens a short connection to the Wayland compositor, collects the globals it offers and, if the
// needed three are there, creates an unshown window to learn who draws its frame. Both questions
// wait in dispatchUntil(), which runs the listeners; these report back by setting flags and
// pointers in locals of the asking function. One deadline covers both waits. The log functions
// stand apart and pass libwayland's messages to a receiver.
enum class Wait { Done, TimedOut, Failed };

// Sends what is queued and takes the compositor's events until `done` holds, the deadline
// passes or the connection fails.
Wait dispatchUntil(wl_display *display, const bool &done, Clock::time_point deadline)
{
    // `done` is a reference to a flag that a listener sets during dispatch, so it can change
    // inside the loop.
    while (!done) {
        // This fails while events are already queued. They must be dispatched first, or poll()
        // could wait for an answer that has already been read.
        if (wl_display_prepare_read(display) != 0) {
            if (wl_display_dispatch_pending(display) < 0)
                return Wait::Failed;
            continue;
        }
        // EAGAIN means that the socket takes no more for now; what is left is flushed in a later
        // round.
        if (wl_display_flush(display) < 0 && errno != EAGAIN) {
            // After a successful prepare_read, each way out has to read or cancel.
            wl_display_cancel_read(display);
            return Wait::Failed;
        }
        // Rounded up, so that 0.3 ms left still waits 1 ms instead of counting as timed out. Once
        // the deadline has passed, poll() is skipped and its 0 stands for the timeout.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd socket{wl_display_get_fd(display), POLLIN, 0};
        const int ready = left > 0 ? ::poll(&socket, 1, int(left)) : 0;
        if (ready <= 0) {
            wl_display_cancel_read(display);
            // A signal interrupted the wait: go round again with the time left computed afresh.
            if (ready < 0 && errno == EINTR)
                continue;
            return ready == 0 ? Wait::TimedOut : Wait::Failed;
        }
        // wl_display_read_events() ends the prepared read even when it fails, so there is nothing
        // to cancel here.
        if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0)
            return Wait::Failed;
    }
    return Wait::Done;
}

// What the compositor offers of the interfaces needed; a pointer stays null when its interface was
// not announced.
struct Globals {
    wl_compositor *compositor = nullptr;
    xdg_wm_base *shell = nullptr;
    zxdg_decoration_manager_v1 *decorations = nullptr;
};

// A compositor may take a client that leaves a ping unanswered for hung.
const xdg_wm_base_listener shellListener{
    .ping = [](void *, xdg_wm_base *shell, uint32_t serial) { xdg_wm_base_pong(shell, serial); },
};

// Runs once for each global the compositor announces. The first of each kind is bound and later
// ones are passed over, so that no bound object is overwritten and left undestroyed.
void onGlobal(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t)
{
    auto *globals = static_cast<Globals *>(data);
    // Version 1 of each is all the question needs.
    if (std::strcmp(interface, wl_compositor_interface.name) == 0 && !globals->compositor) {
        globals->compositor = static_cast<wl_compositor *>(
            wl_registry_bind(registry, name, &wl_compositor_interface, 1));
    } else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0 && !globals->shell) {
        globals->shell =
            static_cast<xdg_wm_base *>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
        xdg_wm_base_add_listener(globals->shell, &shellListener, nullptr);
    } else if (std::strcmp(interface, zxdg_decoration_manager_v1_interface.name) == 0 &&
               !globals->decorations) {
        globals->decorations = static_cast<zxdg_decoration_manager_v1 *>(
            wl_registry_bind(registry, name, &zxdg_decoration_manager_v1_interface, 1));
    }
}

const wl_registry_listener registryListener{
    .global = onGlobal,
    .global_remove = [](void *, wl_registry *, uint32_t) {},
};

// The compositor answers requests in order, so when this callback fires the globals asked for
// before it have been announced.
const wl_callback_listener syncListener{
    .done = [](void *data, wl_callback *, uint32_t) { *static_cast<bool *>(data) = true; },
};

struct Decoration {
    bool configured = false; // the window's first configure sequence is complete
    bool serverSide = false; // the mode the compositor gave the window's decoration
};

const xdg_surface_listener surfaceListener{
    .configure = [](void *data, xdg_surface *,
                    uint32_t) { static_cast<Decoration *>(data)->configured = true; },
};

// Nothing here matters to the question, but libwayland aborts on an event whose handler is null,
// so each has an empty one.
const xdg_toplevel_listener toplevelListener{
    .configure = [](void *, xdg_toplevel *, int32_t, int32_t, wl_array *) {},
    .close = [](void *, xdg_toplevel *) {},
    .configure_bounds = [](void *, xdg_toplevel *, int32_t, int32_t) {},
    .wm_capabilities = [](void *, xdg_toplevel *, wl_array *) {},
};

const zxdg_toplevel_decoration_v1_listener decorationListener{
    .configure =
        [](void *data, zxdg_toplevel_decoration_v1 *, uint32_t mode) {
            static_cast<Decoration *>(data)->serverSide =
                mode == ZXDG_TOPLEVEL_DECORATION_V1_MODE_SERVER_SIDE;
        },
};

// Asks how the compositor decorates a window that leaves the choice to it, as Qt's windows do:
// a window that is never given content, so never shown. False when it would not say in time.
bool framesWindows(wl_display *display, const Globals &globals, Clock::time_point deadline)
{
    // The listeners write into this local, so the objects they belong to are destroyed before the
    // function returns.
    Decoration decoration;
    wl_surface *surface = wl_compositor_create_surface(globals.compositor);
    xdg_surface *shellSurface = xdg_wm_base_get_xdg_surface(globals.shell, surface);
    xdg_surface_add_listener(shellSurface, &surfaceListener, &decoration);
    xdg_toplevel *toplevel = xdg_surface_get_toplevel(shellSurface);
    xdg_toplevel_add_listener(toplevel, &toplevelListener, nullptr);
    // The decoration is requested before the first commit, so that its mode is part of the first
    // configure sequence.
    zxdg_toplevel_decoration_v1 *frame =
        zxdg_decoration_manager_v1_get_toplevel_decoration(globals.decorations, toplevel);
    zxdg_toplevel_decoration_v1_add_listener(frame, &decorationListener, &decoration);
    // Tells the compositor that the client has no preference.
    zxdg_toplevel_decoration_v1_unset_mode(frame);
    // A commit without a buffer asks for the first configure and shows nothing.
    wl_surface_commit(surface);
    // The surface's configure event closes the sequence, after the decoration's own, so serverSide
    // is settled once `configured` is true.
    const bool answered = dispatchUntil(display, decoration.configured, deadline) == Wait::Done;
    // The order matters: the protocol wants the decoration gone before its toplevel, and each role
    // object before the surface under it.
    zxdg_toplevel_decoration_v1_destroy(frame);
    xdg_toplevel_destroy(toplevel);
    xdg_surface_destroy(shellSurface);
    wl_surface_destroy(surface);
    return answered && decoration.serverSide;
}

// Global because libwayland's log handler is given no user data.
void (*g_logReceiver)(const char *line) = nullptr;

void passOnLog(const char *format, va_list arguments)
{
    char line[1024];
    std::vsnprintf(line, sizeof line, format, arguments);
    // Strips the line breaks at the end, since the receiver gets a bare line and the stderr branch
    // adds its own. Messages beyond 1023 bytes have been cut by vsnprintf().
    for (size_t end = std::strlen(line); end > 0 && line[end - 1] == '\n'; --end)
        line[end - 1] = '\0';
    if (g_logReceiver)
        g_logReceiver(line);
    else
        std::fprintf(stderr, "%s\n", line);
}

} // namespace

void routeWaylandLog(void (*receiver)(const char *line))
{
    g_logReceiver = receiver;
    wl_log_set_handler_client(passOnLog);
}

WaylandCompositor probeWaylandCompositor(std::chrono::milliseconds patience)
{
    // libwayland would take the handed-over connection for this one and leave Qt none.
    if (std::getenv("WAYLAND_SOCKET"))
        return WaylandCompositor::NotAsked;
    // Fixed once for both waits: with a patience of 1000 ms, globals that take 300 ms leave 700 ms
    // for the window.
    const auto deadline = Clock::now() + patience;
    wl_display *display = wl_display_connect(nullptr);
    if (!display)
        return WaylandCompositor::Unreachable;

    Globals globals;
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, &globals);
    bool synced = false;
    wl_callback *sync = wl_display_sync(display);
    wl_callback_add_listener(sync, &syncListener, &synced);
    // Stands when one of the three globals is missing or the window's question gets no answer.
    WaylandCompositor answer = WaylandCompositor::LeavesFramesToUs;
    switch (dispatchUntil(display, synced, deadline)) {
    case Wait::Done:
        if (globals.compositor && globals.shell && globals.decorations &&
            framesWindows(display, globals, deadline))
            answer = WaylandCompositor::DrawsFrames;
        break;
    case Wait::TimedOut:
        answer = WaylandCompositor::Silent;
        break;
    case Wait::Failed:
        answer = WaylandCompositor::Unreachable;
        break;
    }

    // Client objects have to be destroyed before the display is disconnected; the flush sends the
    // destroy requests still queued.
    wl_callback_destroy(sync);
    if (globals.decorations)
        zxdg_decoration_manager_v1_destroy(globals.decorations);
    if (globals.shell)
        xdg_wm_base_destroy(globals.shell);
    if (globals.compositor)
        wl_compositor_destroy(globals.compositor);
    wl_registry_destroy(registry);
    wl_display_flush(display);
    wl_display_disconnect(display);
    return answer;
}

} // namespace toolkit
