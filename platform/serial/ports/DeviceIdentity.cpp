// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceIdentity.h"

#include <QFile>
#include <QFileInfo>

namespace serial {

namespace {

QString attribute(const QString &dir, const char *name)
{
    QFile file(dir + QLatin1Char('/') + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.read(256)).trimmed();
}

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
    if (node.isEmpty())
        return identity;
    const QString sys = files.at(QStringLiteral("/sys"));
    const QString tty = files.at(QStringLiteral("/sys/class/tty/")) + QFileInfo(node).fileName();
    identity.kernelDevice =
        !node.startsWith(files.at(QStringLiteral("/dev/pts/"))) && QFileInfo::exists(tty);
    QString dir = QFileInfo(tty + QStringLiteral("/device")).canonicalFilePath();
    for (; dir.startsWith(sys + QLatin1Char('/')); dir = QFileInfo(dir).path()) {
        if (identity.interface.isEmpty())
            identity.interface = attribute(dir, "bInterfaceNumber");
        if (QFile::exists(dir + QStringLiteral("/idVendor"))) {
            identity.kind = Kind::Usb;
            identity.vendor = attribute(dir, "idVendor");
            identity.product = attribute(dir, "idProduct");
            identity.serialNumber = attribute(dir, "serial");
            if (identity.serialNumber.isEmpty())
                identity.socket = QFileInfo(dir).fileName();
            return identity;
        }
    }
    identity.interface.clear();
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
