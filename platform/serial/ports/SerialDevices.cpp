// SPDX-License-Identifier: GPL-3.0-or-later
#include "SerialDevices.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace serial {

namespace {

QString readAttribute(const QString &dir, const char *name)
{
    QFile file(dir + QLatin1Char('/') + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.read(4096)).trimmed();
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

// The driver that runs the port: the first one above the tty, past the serial core's own port
// and controller devices ("port", "ctrl"), which newer kernels put between the two.
QString driverOf(QString dir, const QString &sys)
{
    for (; isBelow(dir, sys); dir = QFileInfo(dir).path()) {
        if (linkedName(dir, "subsystem") == QLatin1String("serial-base"))
            continue;
        if (const QString driver = linkedName(dir, "driver"); !driver.isEmpty())
            return driver;
    }
    return {};
}

// The USB device above `dir`: the folder holding its vendor and product ids, or "".
QString usbDeviceOf(QString dir, const QString &sys)
{
    for (; isBelow(dir, sys); dir = QFileInfo(dir).path()) {
        if (QFile::exists(dir + QStringLiteral("/idVendor")))
            return dir;
    }
    return {};
}

// The kind of UART the kernel found behind a built-in port, by the number in its "type".
QString uartKind(const QString &type)
{
    static const char *const kinds[] = {nullptr,  "8250",  "16450",   "16550", "16550A",
                                        "Cirrus", "16650", "16650V2", "16750", "Startech",
                                        "16C950", "16654", "16850",   "RSA"};
    bool ok = false;
    const int number = type.toInt(&ok);
    if (!ok || number <= 0)
        return {};
    if (number < int(std::size(kinds)))
        return QStringLiteral("%1 UART").arg(QLatin1String(kinds[number]));
    return QStringLiteral("UART of type %1").arg(number);
}

// The names in a folder of /dev/serial, each with the device name its link leads to.
QList<QPair<QString, QString>> serialLinks(const SystemFiles &files, const char *folder)
{
    QList<QPair<QString, QString>> links;
    const QDir dir(files.at(QStringLiteral("/dev/serial/") + QLatin1String(folder)));
    const QFileInfoList entries =
        dir.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries) {
        if (entry.isSymLink())
            links.append({files.shown(entry.absoluteFilePath()),
                          QFileInfo(entry.symLinkTarget()).fileName()});
    }
    return links;
}

} // namespace

QString SerialDevice::stableName() const
{
    if (!byId.isEmpty())
        return byId.front();
    if (!byPath.isEmpty())
        return byPath.front();
    return node;
}

QList<SerialDevice> serialDevices(const SystemFiles &files)
{
    const QString sys = files.at(QStringLiteral("/sys"));
    const QDir classDir(files.at(QStringLiteral("/sys/class/tty")));
    const auto byId = serialLinks(files, "by-id");
    const auto byPath = serialLinks(files, "by-path");

    QList<SerialDevice> devices;
    const QStringList names =
        classDir.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        const QString ttyDir = QFileInfo(classDir.filePath(name)).canonicalFilePath();
        // Consoles and pseudo-terminals have no device behind them.
        const QString deviceDir = QFileInfo(ttyDir + QStringLiteral("/device")).canonicalFilePath();
        if (ttyDir.isEmpty() || deviceDir.isEmpty())
            continue;
        const QString type = readAttribute(ttyDir, "type");
        if (type == QLatin1String("0"))
            continue;

        SerialDevice device;
        device.name = name;
        QString nodeName = name;
        const QString uevent = readAttribute(ttyDir, "uevent");
        for (const QString &line : uevent.split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("DEVNAME=")))
                nodeName = line.sliced(8);
        }
        device.node = QStringLiteral("/dev/") + nodeName;
        const QString linked = QFileInfo(nodeName).fileName();
        for (const auto &[link, target] : byId) {
            if (target == linked)
                device.byId.append(link);
        }
        for (const auto &[link, target] : byPath) {
            if (target == linked)
                device.byPath.append(link);
        }
        device.driver = driverOf(deviceDir, sys);
        if (const QString usb = usbDeviceOf(deviceDir, sys); !usb.isEmpty()) {
            device.usbId =
                readAttribute(usb, "idVendor") + QLatin1Char(':') + readAttribute(usb, "idProduct");
            device.maker = readAttribute(usb, "manufacturer");
            device.description = readAttribute(usb, "product");
            device.serialNumber = readAttribute(usb, "serial");
        } else {
            device.description = uartKind(type);
        }
        devices.append(device);
    }
    // By their numbers, whatever the user's locale: Qt's collator for the C locale, which a
    // shell or a service without LANG has, compares the names as plain text (ttyS10 before
    // ttyS2) and takes no numeric mode.
    QCollator order(QLocale(QLocale::English));
    order.setNumericMode(true);
    std::sort(devices.begin(), devices.end(),
              [&order](const auto &a, const auto &b) { return order.compare(a.name, b.name) < 0; });
    return devices;
}

QStringList serialNamesById(const SystemFiles &files)
{
    QStringList names;
    for (const auto &link : serialLinks(files, "by-id"))
        names.append(link.first);
    return names;
}

} // namespace serial
