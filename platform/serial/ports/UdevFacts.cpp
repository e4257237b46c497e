// SPDX-License-Identifier: GPL-3.0-or-later
#include "UdevFacts.h"

#include "SysfsFacts.h"

#include <QFile>

#include <cstring>
#include <libudev.h>

namespace serial {

namespace {

// Reads the facts about ttys through libudev, and through SysfsFacts where udev cannot serve.
// device() looks up one tty by name and devices() enumerates them; both hand an open udev device
// to read() and release it afterwards. read() copies what it needs into Qt strings, because
// libudev's strings and parent devices belong to the device they were asked of and end with it.
// The one udev context is made with the object and released with it.
QString text(const char *value)
{
    return value ? QString::fromUtf8(value).trimmed() : QString();
}

QString property(udev_device *device, const char *key)
{
    // Properties come from what udev recorded about the device, attributes from its files in
    // sysfs. Either may be null, which text() turns into an empty string.
    return text(udev_device_get_property_value(device, key));
}

QString attribute(udev_device *device, const char *name)
{
    return text(udev_device_get_sysattr_value(device, name));
}

// The driver that runs the port: the first one above the tty, past the serial core's own port
// and controller devices ("port", "ctrl"), which newer kernels put between the two.
QString driverAbove(udev_device *tty)
{
    // A parent is borrowed from its child, so it is not released here. A parent that has no driver
    // is passed over too.
    for (udev_device *device = udev_device_get_parent(tty); device;
         device = udev_device_get_parent(device)) {
        const char *subsystem = udev_device_get_subsystem(device);
        if (subsystem && std::strcmp(subsystem, "serial-base") == 0)
            continue;
        if (const char *driver = udev_device_get_driver(device))
            return QString::fromUtf8(driver);
    }
    return {};
}

} // namespace

UdevFacts::UdevFacts() : m_udev(udev_new()) {}

UdevFacts::~UdevFacts()
{
    if (m_udev)
        udev_unref(m_udev);
}

std::optional<DeviceFacts> UdevFacts::device(const QString &name) const
{
    // udev_new() may have failed. The empty SystemFiles makes SysfsFacts read the running system.
    if (!m_udev)
        return SysfsFacts({}).device(name);
    udev_device *tty =
        udev_device_new_from_subsystem_sysname(m_udev, "tty", QFile::encodeName(name).constData());
    if (!tty)
        return std::nullopt;
    DeviceFacts facts = read(tty);
    udev_device_unref(tty);
    return facts;
}

QList<DeviceFacts> UdevFacts::devices() const
{
    if (!m_udev)
        return SysfsFacts({}).devices();
    QList<DeviceFacts> found;
    udev_enumerate *enumeration = udev_enumerate_new(m_udev);
    if (!enumeration)
        return found;
    // The match has to be added before the scan, or devices of other subsystems would be listed as
    // well.
    udev_enumerate_add_match_subsystem(enumeration, "tty");
    udev_enumerate_scan_devices(enumeration);
    for (udev_list_entry *entry = udev_enumerate_get_list_entry(enumeration); entry;
         entry = udev_list_entry_get_next(entry)) {
        udev_device *tty = udev_device_new_from_syspath(m_udev, udev_list_entry_get_name(entry));
        if (!tty)
            continue; // gone since
        // Consoles and pseudo-terminals have no device behind them; most ttys are those.
        if (udev_device_get_parent(tty))
            found.append(read(tty));
        udev_device_unref(tty);
    }
    // The entries belong to the enumeration, so it is released only after the loop.
    udev_enumerate_unref(enumeration);
    return found;
}

DeviceFacts UdevFacts::read(udev_device *tty) const
{
    const QString name = QFile::decodeName(udev_device_get_sysname(tty));
    // Until udev has finished with a new device, its links and properties may not be recorded yet,
    // so sysfs is read instead. If sysfs has no such tty, what udev knows is used.
    if (!udev_device_get_is_initialized(tty)) {
        if (std::optional<DeviceFacts> facts = SysfsFacts({}).device(name))
            return *facts;
    }

    DeviceFacts facts;
    facts.name = name;
    const char *node = udev_device_get_devnode(tty);
    facts.node = node ? QFile::decodeName(node) : QStringLiteral("/dev/") + name;
    for (udev_list_entry *link = udev_device_get_devlinks_list_entry(tty); link;
         link = udev_list_entry_get_next(link)) {
        const QString path = QFile::decodeName(udev_list_entry_get_name(link));
        if (path.startsWith(QLatin1String("/dev/serial/by-id/")))
            facts.byId.append(path);
        else if (path.startsWith(QLatin1String("/dev/serial/by-path/")))
            facts.byPath.append(path);
    }
    // SerialDevice::stableName() takes the first name, so sorting keeps its choice the same
    // whatever order udev lists the links in.
    facts.byId.sort();
    facts.byPath.sort();

    if (!udev_device_get_parent(tty))
        return facts;
    facts.hasDevice = true;
    facts.uartType = attribute(tty, "type");
    facts.driver = driverAbove(tty);

    // This climbs past the USB interface to the device itself, whose folder holds the maker,
    // product and serial strings. It is borrowed from `tty` and must not be released.
    udev_device *usb = udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_device");
    if (!usb)
        return facts;
    // The ids and the interface number are read from the tty's own properties, not from `usb`.
    facts.vendorId = property(tty, "ID_VENDOR_ID");
    facts.productId = property(tty, "ID_MODEL_ID");
    facts.interface = property(tty, "ID_USB_INTERFACE_NUM");
    facts.maker = attribute(usb, "manufacturer");
    facts.product = attribute(usb, "product");
    facts.serialNumber = attribute(usb, "serial");
    facts.usbDevice = QFile::decodeName(udev_device_get_sysname(usb));
    return facts;
}

} // namespace serial
