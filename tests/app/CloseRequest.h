// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>

// Asks the X window `window` on `display` to close, as a window manager does when the user
// closes it: a WM_DELETE_WINDOW message. False when the display did not answer.
bool requestWindowClose(const QByteArray &display, unsigned long window);
