// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "toolkit/LineStamp.h"

#include <QString>

// How the window's log shows the line of the read of InData that the receive handler has just
// made. The handler joins the marker and the text read into that line; a view may show the
// bytes read in hex in place of their text, and stamps the line with the time its first byte
// came and the wait since the message sent before it. The program's start gives the window
// one (WindowTraffic); without one, the line goes into the log as joined, without a stamp.
class ReceivedLineView {
public:
    virtual ~ReceivedLineView() = default;

    // `line` ends with the text that the read just made gave.
    virtual toolkit::MemoLine lineOfRead(const QString &line) = 0;
};
