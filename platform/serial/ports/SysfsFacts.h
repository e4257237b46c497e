// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DeviceFacts.h"

#include <QPair>

namespace serial {

// DeviceFacts read by hand from sysfs and the links in /dev/serial, below SystemFiles' root:
// from a tty's folder in /sys/class/tty up through the devices above it to the USB device, if
// any. Attributes are read whole (a sysfs attribute holds at most a page).
class SysfsFacts {
public:
    explicit SysfsFacts(const SystemFiles &files);

    // The tty `name`, or nothing when /sys/class/tty has none by that name.
    std::optional<DeviceFacts> device(const QString &name) const;
    // Every tty with a device behind it, in no particular order.
    QList<DeviceFacts> devices() const;

private:
    // A link's name, as the system names it, and the name of the node it leads to.
    using Links = QList<QPair<QString, QString>>;

    Links links(const char *folder) const;
    DeviceFacts read(const QString &name, const QString &ttyDir, const Links &byId,
                     const Links &byPath) const;

    SystemFiles m_files;
    QString m_sys; // /sys below the root
};

} // namespace serial
