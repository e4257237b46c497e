// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "automation/Control.h"

#include <QtGlobal>

#include <chrono>

// Dispatch ids, event codes, defaults and delays of the serial communications control, kept in
// one place so that the control, its tests and its benchmark agree on them.
namespace serial {

namespace dispid {

static constexpr automation::DispId OnComm = 1; // the control's one event

static constexpr automation::DispId CommPort = 4;
static constexpr automation::DispId InBufferSize = 11;
static constexpr automation::DispId InBufferCount = 12;
static constexpr automation::DispId InputLen = 14;
static constexpr automation::DispId OutBufferSize = 17;
static constexpr automation::DispId PortOpen = 20;
static constexpr automation::DispId RThreshold = 21;
static constexpr automation::DispId Settings = 23;
static constexpr automation::DispId OutData = 25;
static constexpr automation::DispId InData = 26;
static constexpr automation::DispId CommEvent = 27;
// Bool, default false: raise EofReceived when a 0x1A byte arrives.
static constexpr automation::DispId EOFEnable = 28;

} // namespace dispid

// Codes that CommEvent reads during the OnComm event.
namespace event {

static constexpr qint16 Send = 1;    // everything written to OutData has gone to the device
static constexpr qint16 Receive = 2; // at least RThreshold bytes wait in the receive buffer
static constexpr qint16 CtsChanged = 3;
static constexpr qint16 DsrChanged = 4;
static constexpr qint16 CdChanged = 5;
static constexpr qint16 Ring = 6;
static constexpr qint16 EofReceived = 7;
// Line errors (break, framing, overrun, parity) have no codes here: QSerialPort in Qt 6 does not
// report them. The receive buffer cannot overflow, since the device keeps what does not fit,
// and an OutData write that does not fit the transmit buffer is refused with an error.
//
// The device went away while open (USB unplug, far end of a pseudo-terminal closed). The port
// is released at once; PortOpen reads true until the program closes it.
static constexpr qint16 DeviceDisconnected = 1100;

} // namespace event

namespace defaults {

static constexpr qint16 CommPort = 1;
static constexpr qint16 InBufferSize = 1024;
static constexpr qint16 OutBufferSize = 512;
static constexpr qint16 InputLen = 0;
static constexpr qint16 RThreshold = 0;
static constexpr const char *Settings = "9600,N,8,1";

} // namespace defaults

// Modem lines are sampled this often while open, on devices that have them.
static constexpr std::chrono::milliseconds modemLinePollInterval{100};

// The byte that raises EofReceived when EOFEnable is on.
static constexpr char eofCharacter = 0x1A;

} // namespace serial
