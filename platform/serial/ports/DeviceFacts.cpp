// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceFacts.h"

#include "SysfsFacts.h"
#include "UdevFacts.h"

#include <QCollator>
#include <QFile>
#include <QLocale>

#include <algorithm>

namespace serial {

namespace {

// A tty's name is one part of a path.
bool isTtyName(const QString &name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".") &&
           name != QLatin1String("..");
}

} // namespace

bool udevRuns()
{
    return QFile::exists(QStringLiteral("/run/udev/control"));
}

FactSource factSourceFor(const SystemFiles &files)
{
    return files.root.isEmpty() && udevRuns() ? FactSource::Udev : FactSource::Sysfs;
}

std::optional<DeviceFacts> deviceFacts(const QString &name, const SystemFiles &files)
{
    return deviceFacts(name, files, factSourceFor(files));
}

std::optional<DeviceFacts> deviceFacts(const QString &name, const SystemFiles &files,
                                       FactSource source)
{
    if (!isTtyName(name))
        return std::nullopt;
    if (source == FactSource::Udev)
        return UdevFacts().device(name);
    return SysfsFacts(files).device(name);
}

QList<DeviceFacts> allDeviceFacts(const SystemFiles &files)
{
    return allDeviceFacts(files, factSourceFor(files));
}

QList<DeviceFacts> allDeviceFacts(const SystemFiles &files, FactSource source)
{
    QList<DeviceFacts> devices =
        source == FactSource::Udev ? UdevFacts().devices() : SysfsFacts(files).devices();
    // The kernel's names are ASCII, and sorted the same whatever the user's language; not by
    // the C locale's collation, which compares code points and ignores the numeric mode.
    QCollator order{QLocale(QLocale::English)};
    order.setNumericMode(true);
    std::sort(devices.begin(), devices.end(),
              [&order](const auto &a, const auto &b) { return order.compare(a.name, b.name) < 0; });
    return devices;
}

} // namespace serial
