// SPDX-License-Identifier: GPL-3.0-or-later
#include "OpenLine.h"

#include "automation/Error.h"
#include "serial/device/DeviceLine.h"
#include "serial/network/NetworkLine.h"

namespace serial {

// Chooses the line class by the address, builds the line, and rewrites a DeviceOpenError or
// automation::Error from its constructor as one automation::Error that starts with the port's
// label.
std::unique_ptr<Line> openLine(const PortAddress &address, const LineSettings &settings,
                               qint64 receiveLimit, std::unique_ptr<QTcpSocket> connection)
{
    const QString label = address.label();
    try {
        if (address.isNetwork())
            return std::make_unique<NetworkLine>(address, settings, receiveLimit, label,
                                                 std::move(connection));
        return std::make_unique<DeviceLine>(address.path, settings, receiveLimit, label);
    } catch (const DeviceOpenError &e) {
        // The hint follows the reason with no separator, so unsetHint() must bring its own spacing
        // when it is not empty.
        throw automation::Error(
            QStringLiteral("Cannot open %1: %2%3").arg(label, e.text(), address.unsetHint()));
    } catch (const automation::Error &e) {
        throw automation::Error(QStringLiteral("Cannot open %1: %2").arg(label, e.text()));
    }
}

} // namespace serial
