// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceIdentity.h"

#include "DeviceFacts.h"

#include <QFileInfo>

namespace serial {

namespace {

bool isStableName(const QString &name)
{
    return name.startsWith(QLatin1String("/dev/serial/by-id/")) ||
           name.startsWith(QLatin1String("/dev/serial/by-path/"));
}

} // namespace

DeviceIdentity DeviceIdentity::of(const QString &name, const SystemFiles &files)
{
    DeviceIdentity identity;
    identity.name = name;
    identity.kind = isStableName(name) ? Kind::StableName : Kind::Path;

    // The kernel names the tty after its node: the last part of where the name leads.
    const QString node = QFileInfo(files.at(name)).canonicalFilePath();
    if (node.isEmpty() || node.startsWith(files.at(QStringLiteral("/dev/pts/"))))
        return identity;
    const std::optional<DeviceFacts> facts = deviceFacts(QFileInfo(node).fileName(), files);
    identity.kernelDevice = facts.has_value();
    if (!facts || !facts->onUsb())
        return identity;
    identity.kind = Kind::Usb;
    identity.vendor = facts->vendorId;
    identity.product = facts->productId;
    identity.serialNumber = facts->serialNumber;
    identity.interface = facts->interface;
    if (identity.serialNumber.isEmpty())
        identity.socket = facts->usbDevice;
    return identity;
}

bool DeviceIdentity::isSame(const DeviceIdentity &other) const
{
    if (name != other.name)
        return false;
    if (kind != Kind::Usb)
        return true;
    return other.kind == Kind::Usb && vendor == other.vendor && product == other.product &&
           serialNumber == other.serialNumber && interface == other.interface &&
           socket == other.socket;
}

QString DeviceIdentity::description() const
{
    if (kind != Kind::Usb)
        return printable(name);
    QString text = QStringLiteral("USB %1:%2").arg(printable(vendor), printable(product));
    if (!serialNumber.isEmpty())
        text += QStringLiteral(", serial number %1").arg(printable(serialNumber));
    else
        text += QStringLiteral(", no serial number, in socket %1").arg(printable(socket));
    if (!interface.isEmpty())
        text += QStringLiteral(", interface %1").arg(printable(interface));
    return text;
}

} // namespace serial
