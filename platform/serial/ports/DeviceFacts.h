// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "SystemFiles.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace serial {

// What the system says of one device of the kernel's tty class: the one account of a device
// that the listing of ports, the identity a returning device is known by and the messages of a
// failed open all read.
struct DeviceFacts {
    QString name;       // the kernel's: "ttyUSB0"
    QString node;       // its node as the system names it: "/dev/ttyUSB0"
    QStringList byId;   // its names under /dev/serial/by-id, ordered
    QStringList byPath; // and under /dev/serial/by-path
    // A device is behind the tty: not a console, a virtual terminal or a pseudo-terminal.
    bool hasDevice = false;
    // A built-in UART's kind, by the kernel's number ("4" for a 16550A, "0" for a port with no
    // UART behind it); "" for other drivers.
    QString uartType;
    // The driver of the first device above the tty that has one, past the serial core's own
    // port and controller devices: "ftdi_sio", "cdc_acm", "serial".
    QString driver;

    // On USB, the USB device the tty belongs to; all "" elsewhere.
    QString vendorId;  // "0403"
    QString productId; // "6001"
    QString maker;     // the device's own strings, where it has them
    QString product;
    QString serialNumber;
    QString interface; // the number of the USB interface the tty belongs to: "00"
    QString usbDevice; // the USB device's name in sysfs, its place on the bus: "1-3"

    bool onUsb() const { return !vendorId.isEmpty(); }
    bool operator==(const DeviceFacts &) const = default;
};

// Where the facts are read from. Both give the same facts of a device; what differs is who
// finds them.
enum class FactSource {
    // udev's database, through libudev: the node and links udev made, the USB ids and
    // interface its rules recorded, and the kernel's attributes through libudev.
    Udev,
    // sysfs and the links in /dev/serial, read below SystemFiles' root: where udev does not
    // run (a minimal system) and in tests, which give a tree of their own.
    Sysfs,
};

// Whether udev runs on this system: its control socket is there.
bool udevRuns();

// The source for `files`: udev's database while udev runs and `files` are the system's own,
// else sysfs below their root. The one place the choice is made.
FactSource factSourceFor(const SystemFiles &files);

// The tty the kernel names `name` ("ttyUSB0"), or nothing when it has none by that name. Of a
// tty with no device behind it, only the name and node are known.
std::optional<DeviceFacts> deviceFacts(const QString &name, const SystemFiles &files = {});
std::optional<DeviceFacts> deviceFacts(const QString &name, const SystemFiles &files,
                                       FactSource source);

// Every tty with a device behind it, ordered by name as a person would (ttyS2 before ttyS10).
QList<DeviceFacts> allDeviceFacts(const SystemFiles &files = {});
QList<DeviceFacts> allDeviceFacts(const SystemFiles &files, FactSource source);

} // namespace serial
