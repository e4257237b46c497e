// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "serial/ports/SystemFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

// A tree of sysfs and /dev of the test's own, shaped as the kernel and udev make them: a USB
// adapter behind the usb-serial bus (ttyUSB), one of the USB modem class (ttyACM), and a
// built-in UART behind the serial core's port device, beside the placeholder ports and
// consoles that are no device.
class FakeSystem {
public:
    bool isValid() const { return m_dir.isValid(); }
    serial::SystemFiles files() const { return {m_dir.path()}; }
    QString at(const QString &path) const { return m_dir.path() + path; }

    void write(const QString &path, const QByteArray &content)
    {
        QDir().mkpath(QFileInfo(at(path)).path());
        QFile file(at(path));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // A link at `path` to `target`, relative as the kernel and udev write them.
    void link(const QString &path, const QString &target)
    {
        QDir().mkpath(QFileInfo(at(path)).path());
        // The folders of sysfs a link leads to; /dev's links lead to nodes made apart.
        if (path.startsWith(QLatin1String("/sys/")))
            QDir().mkpath(QFileInfo(at(path)).dir().filePath(target));
        QVERIFY(QFile::link(target, at(path)));
    }
    // The tty `name` under the device folder `device`, its node in /dev, and its entry in
    // /sys/class/tty.
    void tty(const QString &device, const QString &name, const QByteArray &type = {})
    {
        const QString dir = device + QStringLiteral("/tty/") + name;
        write(dir + QStringLiteral("/uevent"), "MAJOR=188\nMINOR=0\nDEVNAME=" + name.toUtf8());
        if (!type.isEmpty())
            write(dir + QStringLiteral("/type"), type + "\n");
        link(dir + QStringLiteral("/device"), QStringLiteral("../.."));
        link(QStringLiteral("/sys/class/tty/") + name, QStringLiteral("../..") + dir.sliced(4));
        write(QStringLiteral("/dev/") + name, {});
    }
    void usbDevice(const QString &dir, const QByteArray &vendor, const QByteArray &product,
                   const QByteArray &maker, const QByteArray &name, const QByteArray &serial)
    {
        write(dir + QStringLiteral("/idVendor"), vendor + "\n");
        write(dir + QStringLiteral("/idProduct"), product + "\n");
        write(dir + QStringLiteral("/manufacturer"), maker + "\n");
        write(dir + QStringLiteral("/product"), name + "\n");
        if (!serial.isEmpty())
            write(dir + QStringLiteral("/serial"), serial + "\n");
    }
    void driver(const QString &dir, const QString &bus, const QString &name)
    {
        const int depth = int(dir.count(QLatin1Char('/'))) - 1;
        link(dir + QStringLiteral("/driver"),
             QStringLiteral("../").repeated(depth) +
                 QStringLiteral("bus/%1/drivers/%2").arg(bus, name));
    }

    // An FTDI adapter with its serial number: ttyUSB0 under its usb-serial port device.
    void ftdi(const QByteArray &serial = "A50285BI")
    {
        const QString usb = QStringLiteral("/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2");
        usbDevice(usb, "0403", "6001", "FTDI", "FT232R USB UART", serial);
        write(usb + QStringLiteral("/1-2:1.0/bInterfaceNumber"), "00\n");
        const QString port = usb + QStringLiteral("/1-2:1.0/ttyUSB0");
        driver(port, QStringLiteral("usb-serial"), QStringLiteral("ftdi_sio"));
        tty(port, QStringLiteral("ttyUSB0"));
        link(QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"),
             QStringLiteral("../../ttyUSB0"));
        link(QStringLiteral("/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0"),
             QStringLiteral("../../ttyUSB0"));
    }
    // A board of the USB modem class without a serial number, known only by its socket:
    // ttyACM0 right under its USB interface.
    // `socket` is its place on the bus.
    void acm(const QByteArray &product = "Arduino Uno",
             const QString &socket = QStringLiteral("1-3"))
    {
        const QString usb = QStringLiteral("/sys/devices/pci0000:00/0000:00:14.0/usb1/") + socket;
        usbDevice(usb, "2341", "0043", "Arduino (www.arduino.cc)", product, {});
        const QString interface = usb + QLatin1Char('/') + socket + QStringLiteral(":1.0");
        write(interface + QStringLiteral("/bInterfaceNumber"), "00\n");
        driver(interface, QStringLiteral("usb"), QStringLiteral("cdc_acm"));
        tty(interface, QStringLiteral("ttyACM0"));
        link(QStringLiteral("/dev/serial/by-path/pci-0000:00:14.0-usb-0:3:1.0"),
             QStringLiteral("../../ttyACM0"));
    }
    // A 16550A on the board, behind the serial core's controller and port devices; a
    // placeholder ttyS1 with no UART; a console with no device at all.
    void builtIn()
    {
        uart(QStringLiteral("ttyS0"));
        const QString placeholder = QStringLiteral("/sys/devices/platform/serial8250");
        driver(placeholder, QStringLiteral("platform"), QStringLiteral("serial8250"));
        tty(placeholder, QStringLiteral("ttyS1"), "0");
        write(QStringLiteral("/sys/devices/virtual/tty/tty0/uevent"), "DEVNAME=tty0\n");
        link(QStringLiteral("/sys/class/tty/tty0"),
             QStringLiteral("../../devices/virtual/tty/tty0"));
    }

    // A 16550A UART `name` ("ttyS0") behind the serial core's port device, on a PNP device of
    // its own.
    void uart(const QString &name)
    {
        const QString id =
            QStringLiteral("00:%1").arg(name.mid(4).toInt(), 2, 16, QLatin1Char('0'));
        const QString pnp = QStringLiteral("/sys/devices/pnp0/") + id;
        driver(pnp, QStringLiteral("pnp"), QStringLiteral("serial"));
        const QString ctrl = pnp + u'/' + id + QStringLiteral(":0");
        const QString port = ctrl + u'/' + id + QStringLiteral(":0.0");
        for (const QString &dir : {ctrl, port}) {
            const int depth = int(dir.count(QLatin1Char('/'))) - 1;
            link(dir + QStringLiteral("/subsystem"),
                 QStringLiteral("../").repeated(depth) + QStringLiteral("bus/serial-base"));
        }
        driver(ctrl, QStringLiteral("serial-base"), QStringLiteral("ctrl"));
        driver(port, QStringLiteral("serial-base"), QStringLiteral("port"));
        tty(port, name, "4");
    }

private:
    QTemporaryDir m_dir;
};
