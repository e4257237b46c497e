// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceIdentity.h"

#include "DeviceFacts.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace serial {

namespace {

// Each link on the way from `path`, as the file it is: made anew, it is another file. The
// links are followed as far as the system follows them.
QString linksOf(const QString &path)
{
    QString links;
    QString at = path;
    for (int step = 0; step < 40; ++step) {
        struct stat link {};
        if (lstat(QFile::encodeName(at).constData(), &link) != 0 || !S_ISLNK(link.st_mode))
            break;
        const QFileInfo info(at);
        // A file system may give a new link the inode of one removed; not the same time.
        links += QStringLiteral("%1 %2:%3 %4.%5 %6\n")
                     .arg(at)
                     .arg(quint64(link.st_dev))
                     .arg(quint64(link.st_ino))
                     .arg(qint64(link.st_ctim.tv_sec))
                     .arg(qint64(link.st_ctim.tv_nsec))
                     .arg(info.symLinkTarget());
        at = info.symLinkTarget();
    }
    return links;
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
    identity.node = node;
    identity.links = linksOf(files.at(name));
    identity.pseudoTerminal = node.startsWith(files.at(QStringLiteral("/dev/pts/")));
    if (identity.pseudoTerminal)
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
    if (pseudoTerminal)
        return !links.isEmpty() && !other.node.isEmpty() && other.links != links;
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
