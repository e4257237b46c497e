// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "serial/line/LineSettings.h"

#include <QSerialPort>
#include <QString>

namespace serial {

// Lets what was written to the open `port` go out before it is closed: QSerialPort's own
// buffer, then the device's output queue, for at most closeBound() of those bytes. What has
// not gone out by then is discarded, so that closing does not wait for it either (a serial
// driver would, for up to 30 s), and reported on stderr with `label` naming the port.
void drainBeforeClose(QSerialPort &port, const LineSettings &settings, const QString &label);

} // namespace serial
