// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "serial/ports/SystemFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

// A tree of sysfs and /dev of the test's own, shaped as the kernel and udev make them: USB
// adapters behind the usb-serial bus (ttyUSB), one with two ports on two interfaces, one of the
// USB modem class (ttyACM), and built-in UARTs, one behind the serial core's port device,
// beside the placeholder ports and consoles that are no device.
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
        if (!maker.isEmpty())
            write(dir + QStringLiteral("/manufacturer"), maker + "\n");
        write(dir + QStringLiteral("/product"), name + "\n");
        if (!serial.isEmpty())
            write(dir + QStringLiteral("/serial"), serial + "\n");
    }
    // The tty `name` of the usb-serial driver `driverName` on interface `interface` of the USB
    // device `usb`, with udev's links: `byId` in /dev/serial/by-id, and one by the socket in
    // by-path.
    void usbSerialPort(const QString &usb, int interface, const QString &name, const QString &byId,
                       const QString &driverName = QStringLiteral("ftdi_sio"))
    {
        const QString socket = QFileInfo(usb).fileName();
        const QString place = QStringLiteral("%1:1.%2").arg(socket).arg(interface);
        const QString dir = usb + QLatin1Char('/') + place;
        write(dir + QStringLiteral("/bInterfaceNumber"),
              QByteArray::number(interface).rightJustified(2, '0') + "\n");
        const QString port = dir + QLatin1Char('/') + name;
        driver(port, QStringLiteral("usb-serial"), driverName);
        tty(port, name);
        link(QStringLiteral("/dev/serial/by-id/") + byId, QStringLiteral("../../") + name);
        link(QStringLiteral("/dev/serial/by-path/pci-0000:00:14.0-usb-0:%1:1.%2-port0")
                 .arg(socket.sliced(2))
                 .arg(interface),
             QStringLiteral("../../") + name);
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
        usbSerialPort(usb, 0, QStringLiteral("ttyUSB0"),
                      QStringLiteral("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"));
    }
    // An FTDI adapter with two ports (FT2232H) and one serial number: interface 00 gets the tty
    // `first`, interface 01 `second`, in whichever order the kernel came to them.
    void dualFtdi(const QString &first = QStringLiteral("ttyUSB0"),
                  const QString &second = QStringLiteral("ttyUSB1"))
    {
        const QString usb = QStringLiteral("/sys/devices/pci0000:00/0000:00:14.0/usb1/1-5");
        usbDevice(usb, "0403", "6010", "FTDI", "Dual RS232-HS", "FT4ABC12");
        usbSerialPort(usb, 0, first, QStringLiteral("usb-FTDI_Dual_RS232-HS_FT4ABC12-if00-port0"));
        usbSerialPort(usb, 1, second, QStringLiteral("usb-FTDI_Dual_RS232-HS_FT4ABC12-if01-port0"));
    }
    // A CH340 adapter without a serial number: ttyUSB1.
    void ch340()
    {
        const QString usb = QStringLiteral("/sys/devices/pci0000:00/0000:00:14.0/usb1/1-4");
        usbDevice(usb, "1a86", "7523", {}, "USB Serial", {});
        usbSerialPort(usb, 0, QStringLiteral("ttyUSB1"),
                      QStringLiteral("usb-1a86_USB_Serial-if00-port0"), QStringLiteral("ch341"));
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
