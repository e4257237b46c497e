// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "PtyPair.h"
#include "serial/CommConstants.h"

#include "automation/Control.h"
#include "automation/Error.h"

#include <functional>

// Short forms of the property calls the serial tests make again and again.

// The text of the automation::Error that `call` throws, or "" when it throws none.
inline QString errorOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const automation::Error &e) {
        return e.text().isEmpty() ? QStringLiteral("<empty error text>") : e.text();
    }
    return {};
}

inline automation::Variant number(int value)
{
    return automation::Variant::fromInt16(qint16(value));
}

inline automation::Variant bytes(QByteArrayView value)
{
    return automation::Variant(automation::SafeArray::fromBytes(value));
}

// Opens the port the pair is mapped to.
inline void openPort(automation::Control &control, const PtyPair &pty)
{
    control.put(serial::dispid::CommPort, number(pty.port()));
    control.put(serial::dispid::PortOpen, automation::Variant::fromBool(true));
}
