// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "serial/line/Line.h"
#include "serial/line/LineSettings.h"
#include "serial/line/PortAddress.h"

#include <memory>

class QTcpSocket;

namespace serial {

// Opens the line `address` names, a device or a line on another machine, with `settings`
// and room for `receiveLimit` received bytes. Throws automation::Error saying which port
// could not be opened and why: "Cannot open COM2 (/dev/ttyUSB0): the device does not exist".
// A line on another machine takes `connection`, when given, as its connection to the server.
std::unique_ptr<Line> openLine(const PortAddress &address, const LineSettings &settings,
                               qint64 receiveLimit, std::unique_ptr<QTcpSocket> connection = {});

} // namespace serial
