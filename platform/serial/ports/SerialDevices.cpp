// SPDX-License-Identifier: GPL-3.0-or-later
#include "SerialDevices.h"

#include "DeviceFacts.h"

#include <iterator>

namespace serial {

namespace {

// The kind of UART the kernel found behind a built-in port, by the number in its "type".
QString uartKind(const QString &type)
{
    // The index is the kernel's type number. Entry 0 is null and must not reach QLatin1String,
    // which the check for `number <= 0` ensures.
    static const char *const kinds[] = {nullptr,  "8250",  "16450",   "16550", "16550A",
                                        "Cirrus", "16650", "16650V2", "16750", "Startech",
                                        "16C950", "16654", "16850",   "RSA"};
    bool ok = false;
    const int number = type.toInt(&ok);
    if (!ok || number <= 0)
        return {};
    // The table ends at 13: "4" gives "16550A UART", while "14" gives "UART of type 14".
    if (number < int(std::size(kinds)))
        return QStringLiteral("%1 UART").arg(QLatin1String(kinds[number]));
    return QStringLiteral("UART of type %1").arg(number);
}

} // namespace

QString SerialDevice::stableName() const
{
    // Of several links the first is taken, so the order in which the facts list them decides the
    // name.
    if (!byId.isEmpty())
        return byId.front();
    if (!byPath.isEmpty())
        return byPath.front();
    return node;
}

QList<SerialDevice> serialDevices(const SystemFiles &files)
{
    QList<SerialDevice> devices;
    for (const DeviceFacts &facts : allDeviceFacts(files)) {
        // Only the text "0" means no UART was found. A tty without a type has an empty text here
        // and stays in the list.
        if (facts.uartType == QLatin1String("0"))
            continue;
        SerialDevice device;
        device.name = facts.name;
        device.node = facts.node;
        device.byId = facts.byId;
        device.byPath = facts.byPath;
        device.driver = facts.driver;
        if (facts.onUsb()) {
            device.usbId = facts.vendorId + QLatin1Char(':') + facts.productId;
            device.maker = facts.maker;
            device.description = facts.product;
            device.serialNumber = facts.serialNumber;
        } else {
            device.description = uartKind(facts.uartType);
        }
        devices.append(device);
    }
    return devices;
}

QStringList serialNamesById(const SystemFiles &files)
{
    QStringList names;
    // Ports are not filtered by UART type here, unlike in serialDevices().
    for (const DeviceFacts &facts : allDeviceFacts(files))
        names += facts.byId;
    // The names were gathered device by device, so they need sorting as a whole; the order is that
    // of text.
    names.sort();
    return names;
}

} // namespace serial
