// SPDX-License-Identifier: GPL-3.0-or-later
#include "DamageWatch.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <algorithm>
#include <poll.h>
#include <stdexcept>

// Times the drawing on watched X windows. A background thread polls the connection, drains its
// DAMAGE events and files each under its window: as an idle area while learning, otherwise as a
// timestamp, unless one idle area covers it. Callers share the connection and the window map with
// that thread under one mutex.
struct DamageWatch::Connection {
    Display *display = nullptr;
    int eventBase = 0;
};

DamageWatch::DamageWatch() : m_connection(std::make_unique<Connection>())
{
    m_connection->display = XOpenDisplay(nullptr);
    if (!m_connection->display)
        throw std::runtime_error("cannot open the X display named by DISPLAY");
    int errorBase = 0;
    if (!XDamageQueryExtension(m_connection->display, &m_connection->eventBase, &errorBase)) {
        // The destructor does not run when a constructor throws, so the display is closed here;
        // the thread starts only after both checks.
        XCloseDisplay(m_connection->display);
        throw std::runtime_error("the X server has no DAMAGE extension");
    }
    m_thread = std::thread([this] { run(); });
}

DamageWatch::~DamageWatch()
{
    m_stop = true;
    // The thread still uses the display, so it must end before the close; it sees m_stop after a
    // poll of at most 50 ms.
    m_thread.join();
    XCloseDisplay(m_connection->display);
}

void DamageWatch::watch(unsigned long window)
{
    const std::lock_guard lock(m_mutex);
    XDamageCreate(m_connection->display, window, XDamageReportRawRectangles);
    XFlush(m_connection->display);
    // run() drops events of windows without an entry; the lock keeps it from reading one before
    // this entry exists.
    m_windows[window];
}

void DamageWatch::learnIdle(unsigned long window, bool learning)
{
    const std::lock_guard lock(m_mutex);
    m_windows[window].learning = learning;
}

void DamageWatch::clear(unsigned long window)
{
    const std::lock_guard lock(m_mutex);
    m_windows[window].reports.clear();
}

std::vector<DamageWatch::Clock::time_point> DamageWatch::reports(unsigned long window)
{
    const std::lock_guard lock(m_mutex);
    return m_windows[window].reports;
}

void DamageWatch::run()
{
    Display *display = m_connection->display;
    const int fd = ConnectionNumber(display);
    while (!m_stop) {
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 50);
        // Xlib is used from two threads, one at a time.
        const std::lock_guard lock(m_mutex);
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            const Clock::time_point now = Clock::now();
            if (event.type != m_connection->eventBase + XDamageNotify)
                continue;
            const auto &damage = reinterpret_cast<const XDamageNotifyEvent &>(event);
            const auto found = m_windows.find(damage.drawable);
            if (found == m_windows.end())
                continue;
            Window &window = found->second;
            const Area area{damage.area.x, damage.area.y, damage.area.width, damage.area.height};
            // Idle means wholly inside one learnt area: with 2x16 learnt at (10,20), a 2x4 report
            // at (10,24) is left out, while a 3x4 one there reaches x 13, past 12, and counts.
            const bool idle =
                std::any_of(window.idle.begin(), window.idle.end(), [&](const Area &a) {
                    return area.x >= a.x && area.y >= a.y && area.x + area.width <= a.x + a.width &&
                           area.y + area.height <= a.y + a.height;
                });
            if (window.learning)
                window.idle.push_back(area);
            else if (!idle)
                window.reports.push_back(now);
        }
    }
}
