// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CommInterface.h"

#include <QtGlobal>

#include <chrono>

// The serial communications control's defaults and delays, kept in one place so that the
// control, its tests and its benchmark agree on them.
namespace serial {

namespace defaults {

static constexpr qint16 CommPort = 1;
static constexpr qint16 InBufferSize = 1024;
static constexpr qint16 OutBufferSize = 512;
static constexpr qint16 InputLen = 0;
static constexpr qint16 RThreshold = 0;
static constexpr const char *Settings = "9600,N,8,1";

} // namespace defaults

// Modem lines are sampled this often while open, on devices whose driver cannot wait for them
// to change.
static constexpr std::chrono::milliseconds modemLineSampleInterval{100};

// Closing lets what was written go out first, for at most the time it needs at the line's
// speed and this much more.
static constexpr std::chrono::milliseconds closeDrainMargin{500};

// How long opening a line on another machine may take: connecting, negotiating and the
// server's answers to the line settings. Also the bound for each later wait on its answers.
static constexpr std::chrono::milliseconds networkOpenTimeout{5000};

// The byte that raises EofReceived when EOFEnable is on.
static constexpr char eofCharacter = 0x1A;

} // namespace serial
