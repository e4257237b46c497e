// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// The values the port is opened with, whichever front-end opens it: COM2 at 9600 baud, no
// parity, 8 data bits and 1 stop bit, with 1024-byte buffers.
namespace exchange {

inline constexpr short comPort = 2;
inline constexpr short bufferSize = 1024;
inline const QString lineSettings = QStringLiteral("9600,N,8,1");

} // namespace exchange
