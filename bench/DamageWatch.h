// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Watches top-level windows of the X display named by DISPLAY with the DAMAGE extension, from a
// connection and a thread of its own, and keeps the moment of each report of drawing on them.
// What changes on a window while nothing comes in (a blinking caret) is learnt first and left
// out afterwards. Throws std::runtime_error when the server has no DAMAGE extension.
class DamageWatch {
public:
    using Clock = std::chrono::steady_clock;

    DamageWatch();
    ~DamageWatch();
    DamageWatch(const DamageWatch &) = delete;
    DamageWatch &operator=(const DamageWatch &) = delete;

    void watch(unsigned long window);
    // While learning, what is drawn on the window is taken as what changes by itself.
    void learnIdle(unsigned long window, bool learning);
    void clear(unsigned long window);
    // The moments of the reports since the last clear(), oldest first.
    std::vector<Clock::time_point> reports(unsigned long window);

private:
    struct Area {
        int x, y, width, height;
    };
    struct Window {
        bool learning = false;
        std::vector<Area> idle;
        std::vector<Clock::time_point> reports;
    };
    struct Connection;

    void run();

    std::unique_ptr<Connection> m_connection;
    std::mutex m_mutex;
    std::map<unsigned long, Window> m_windows;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
