// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "automation/Control.h"

#include <QUuid>

// What passes between the serial communications control and its users: the class id it is
// created by, the dispatch ids of its properties and its event, and the codes CommEvent reads.
// The control, its typed wrapper and the tests' recording stand-in all take them from here.
namespace serial {

inline constexpr QUuid commControlClassId{0x648A5600, 0x2C6E, 0x101B, 0x82, 0xB6, 0x00,
                                          0x00,       0x00,   0x00,   0x00, 0x14};

namespace dispid {

inline constexpr automation::DispId OnComm = 1; // the control's one event for the program
// Events for the control's host alone, which the program never sees: the open port's line went
// away, or how it stands while away changed (OnAway: AwayText says how); it is back, or the
// port was closed while it was away (OnAwayEnded). No CommEvent code goes with them.
inline constexpr automation::DispId OnAway = 1001;
inline constexpr automation::DispId OnAwayEnded = 1002;
// Text, read-only, for the host alone: how the open port's line stands while it is away, for
// the window to show ("COM2 is away; it will be opened again when it returns"); "" while it is
// there.
inline constexpr automation::DispId AwayText = 1003;

inline constexpr automation::DispId CommPort = 4;
inline constexpr automation::DispId InBufferSize = 11;
inline constexpr automation::DispId InBufferCount = 12;
inline constexpr automation::DispId InputLen = 14;
inline constexpr automation::DispId OutBufferSize = 17;
inline constexpr automation::DispId PortOpen = 20;
inline constexpr automation::DispId RThreshold = 21;
inline constexpr automation::DispId Settings = 23;
inline constexpr automation::DispId OutData = 25;
inline constexpr automation::DispId InData = 26;
inline constexpr automation::DispId CommEvent = 27;
// Bool, default false: raise EofReceived when a 0x1A byte arrives.
inline constexpr automation::DispId EOFEnable = 28;

} // namespace dispid

// The name a property is known by, or nullptr for an id that is not a property.
constexpr const char *propertyName(automation::DispId id)
{
    switch (id) {
    case dispid::CommPort:
        return "CommPort";
    case dispid::InBufferSize:
        return "InBufferSize";
    case dispid::InBufferCount:
        return "InBufferCount";
    case dispid::InputLen:
        return "InputLen";
    case dispid::OutBufferSize:
        return "OutBufferSize";
    case dispid::PortOpen:
        return "PortOpen";
    case dispid::RThreshold:
        return "RThreshold";
    case dispid::Settings:
        return "Settings";
    case dispid::OutData:
        return "OutData";
    case dispid::InData:
        return "InData";
    case dispid::CommEvent:
        return "CommEvent";
    case dispid::EOFEnable:
        return "EOFEnable";
    case dispid::AwayText:
        return "AwayText";
    default:
        return nullptr;
    }
}

// Codes that CommEvent reads during the OnComm event.
namespace event {

inline constexpr qint16 Send = 1;    // everything written to OutData has gone to the device
inline constexpr qint16 Receive = 2; // at least RThreshold bytes wait in the receive buffer
inline constexpr qint16 CtsChanged = 3;
inline constexpr qint16 DsrChanged = 4;
inline constexpr qint16 CdChanged = 5;
inline constexpr qint16 Ring = 6;
inline constexpr qint16 EofReceived = 7;
// Line errors (break, framing, overrun, parity) have no codes here: QSerialPort in Qt 6 does not
// report them. The receive buffer cannot overflow, since the device keeps what does not fit,
// and an OutData write that does not fit the transmit buffer is refused with an error.
//
// The device was disconnected while open (USB unplug, far end of a pseudo-terminal closed).
// The port is released at once; PortOpen reads true until the program closes it.
inline constexpr qint16 DeviceDisconnected = 1100;

} // namespace event

} // namespace serial
