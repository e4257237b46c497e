// SPDX-License-Identifier: GPL-3.0-or-later
#include "SysfsFacts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace serial {

namespace {

// The most a sysfs attribute holds: a page.
constexpr qint64 attributeLimit = 4096;

QString readAttribute(const QString &dir, const char *name)
{
    QFile file(dir + QLatin1Char('/') + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.read(attributeLimit)).trimmed();
}

// The last part of the folder a sysfs link leads to: a driver's or a bus's name.
QString linkedName(const QString &dir, const char *link)
{
    return QFileInfo(QFileInfo(dir + QLatin1Char('/') + QLatin1String(link)).symLinkTarget())
        .fileName();
}

bool isBelow(const QString &path, const QString &top)
{
    return path.startsWith(top + QLatin1Char('/'));
}

} // namespace

SysfsFacts::SysfsFacts(const SystemFiles &files)
    : m_files(files), m_sys(files.at(QStringLiteral("/sys")))
{
}

SysfsFacts::Links SysfsFacts::links(const char *folder) const
{
    Links found;
    const QDir dir(m_files.at(QStringLiteral("/dev/serial/") + QLatin1String(folder)));
    const QFileInfoList entries =
        dir.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries) {
        if (entry.isSymLink())
            found.append({m_files.shown(entry.absoluteFilePath()),
                          QFileInfo(entry.symLinkTarget()).fileName()});
    }
    return found;
}

std::optional<DeviceFacts> SysfsFacts::device(const QString &name) const
{
    const QString ttyDir =
        QFileInfo(m_files.at(QStringLiteral("/sys/class/tty/")) + name).canonicalFilePath();
    if (ttyDir.isEmpty())
        return std::nullopt;
    return read(name, ttyDir, links("by-id"), links("by-path"));
}

QList<DeviceFacts> SysfsFacts::devices() const
{
    const QDir classDir(m_files.at(QStringLiteral("/sys/class/tty")));
    const Links byId = links("by-id");
    const Links byPath = links("by-path");
    QList<DeviceFacts> found;
    const QStringList names =
        classDir.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        const QString ttyDir = QFileInfo(classDir.filePath(name)).canonicalFilePath();
        if (ttyDir.isEmpty())
            continue;
        if (DeviceFacts facts = read(name, ttyDir, byId, byPath); facts.hasDevice)
            found.append(std::move(facts));
    }
    return found;
}

DeviceFacts SysfsFacts::read(const QString &name, const QString &ttyDir, const Links &byId,
                             const Links &byPath) const
{
    DeviceFacts facts;
    facts.name = name;
    QString nodeName = name;
    const QString uevent = readAttribute(ttyDir, "uevent");
    for (const QString &line : uevent.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("DEVNAME=")))
            nodeName = line.sliced(8);
    }
    facts.node = QStringLiteral("/dev/") + nodeName;
    const QString linked = QFileInfo(nodeName).fileName();
    for (const auto &[link, target] : byId) {
        if (target == linked)
            facts.byId.append(link);
    }
    for (const auto &[link, target] : byPath) {
        if (target == linked)
            facts.byPath.append(link);
    }

    // Consoles and pseudo-terminals have no device behind them.
    const QString deviceDir = QFileInfo(ttyDir + QStringLiteral("/device")).canonicalFilePath();
    if (deviceDir.isEmpty())
        return facts;
    facts.hasDevice = true;
    facts.uartType = readAttribute(ttyDir, "type");

    // Up from the tty's device: the driver that runs the port is the first one above the tty
    // past the serial core's own port and controller devices ("port", "ctrl"), which newer
    // kernels put between the two; the interface the port belongs to lies below the USB device,
    // the folder that holds the vendor and product ids.
    QString usb;
    QString interface;
    for (QString dir = deviceDir; isBelow(dir, m_sys); dir = QFileInfo(dir).path()) {
        if (facts.driver.isEmpty() && linkedName(dir, "subsystem") != QLatin1String("serial-base"))
            facts.driver = linkedName(dir, "driver");
        if (!usb.isEmpty())
            continue;
        if (interface.isEmpty())
            interface = readAttribute(dir, "bInterfaceNumber");
        if (QFile::exists(dir + QStringLiteral("/idVendor")))
            usb = dir;
    }
    if (usb.isEmpty())
        return facts;
    facts.vendorId = readAttribute(usb, "idVendor");
    facts.productId = readAttribute(usb, "idProduct");
    facts.maker = readAttribute(usb, "manufacturer");
    facts.product = readAttribute(usb, "product");
    facts.serialNumber = readAttribute(usb, "serial");
    facts.interface = interface;
    facts.usbDevice = QFileInfo(usb).fileName();
    return facts;
}

} // namespace serial
