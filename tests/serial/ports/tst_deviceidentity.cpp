// SPDX-License-Identifier: GPL-3.0-or-later
#include "FakeSystem.h"
#include "serial/ports/DeviceIdentity.h"
#include "serial/ports/SerialDevices.h"

#include <QFile>
#include <QTest>

#include <functional>

using namespace serial;

// Which device a name leads to, read from a tree of sysfs and /dev of the test's own: what
// tells the device that went away from another that appears under its name.
class TestDeviceIdentity : public QObject {
    Q_OBJECT

    using Setup = std::function<void(FakeSystem &)>;

    static QString ftdiById()
    {
        return QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    }
    static QString acmByPath()
    {
        return QStringLiteral("/dev/serial/by-path/pci-0000:00:14.0-usb-0:3:1.0");
    }
    static QString dualById(int interface)
    {
        return QStringLiteral("/dev/serial/by-id/usb-FTDI_Dual_RS232-HS_FT4ABC12-if0%1-port0")
            .arg(interface);
    }
    // A serial number as long as a USB string gets in bytes (126 characters of three bytes
    // each), ending in `last`: longer than any shorter read of the attribute.
    static QByteArray longSerial(const char *last)
    {
        return QString(QStringLiteral("\u53f7").repeated(125) + QString::fromUtf8(last)).toUtf8();
    }

private slots:
    void taken_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("description");
        QTest::addColumn<bool>("usb");
        QTest::addColumn<bool>("kernel"); // a device the kernel's events tell of

        const Setup ftdi = [](FakeSystem &s) { s.ftdi(); };
        const Setup acm = [](FakeSystem &s) { s.acm(); };
        const Setup builtIn = [](FakeSystem &s) { s.builtIn(); };
        const QString ftdiIdentity =
            QStringLiteral("USB 0403:6001, serial number A50285BI, interface 00");
        QTest::newRow("USB, by id") << ftdi << ftdiById() << ftdiIdentity << true << true;
        QTest::newRow("USB, by its node")
            << ftdi << QStringLiteral("/dev/ttyUSB0") << ftdiIdentity << true << true;
        QTest::newRow("USB without serial number")
            << acm << acmByPath()
            << QStringLiteral("USB 2341:0043, no serial number, in socket 1-3, interface 00")
            << true << true;
        QTest::newRow("built-in UART") << builtIn << QStringLiteral("/dev/ttyS0")
                                       << QStringLiteral("/dev/ttyS0") << false << true;
        QTest::newRow("missing, by id")
            << Setup([](FakeSystem &) {}) << ftdiById() << ftdiById() << false << false;
        // Each port of an adapter with two is a device of its own, told apart by its interface.
        QTest::newRow("the second port of a dual adapter")
            << Setup([](FakeSystem &s) { s.dualFtdi(); }) << dualById(1)
            << QStringLiteral("USB 0403:6010, serial number FT4ABC12, interface 01") << true
            << true;
        QTest::newRow("a serial number of 378 bytes, whole")
            << Setup([](FakeSystem &s) { s.ftdi(longSerial("\u4e00")); })
            << QStringLiteral("/dev/ttyUSB0")
            << QStringLiteral("USB 0403:6001, serial number %1, interface 00")
                   .arg(QString::fromUtf8(longSerial("\u4e00")))
            << true << true;
    }
    void taken()
    {
        QFETCH(Setup, setup);
        QFETCH(QString, name);
        QFETCH(QString, description);
        QFETCH(bool, usb);
        QFETCH(bool, kernel);

        FakeSystem system;
        QVERIFY(system.isValid());
        setup(system);
        const DeviceIdentity identity = DeviceIdentity::of(name, system.files());
        QCOMPARE(identity.description(), description);
        QCOMPARE(identity.kind == DeviceIdentity::Kind::Usb, usb);
        QCOMPARE(identity.name, name);
        QCOMPARE(identity.kernelDevice, kernel);
    }

    // The device as it was taken at open, and what appears under its name later.
    void sameDevice_data()
    {
        QTest::addColumn<Setup>("before");
        QTest::addColumn<Setup>("after");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("same");

        const Setup ftdi = [](FakeSystem &s) { s.ftdi(); };
        const Setup none = [](FakeSystem &) {};
        QTest::newRow("the adapter back") << ftdi << ftdi << ftdiById() << true;
        QTest::newRow("another adapter of its kind at its node")
            << ftdi << Setup([](FakeSystem &s) { s.ftdi("A9OTHER1"); })
            << QStringLiteral("/dev/ttyUSB0") << false;
        QTest::newRow("a link that leads nowhere yet") << ftdi << none << ftdiById() << false;
        QTest::newRow("no serial number: the same socket")
            << Setup([](FakeSystem &s) { s.acm(); }) << Setup([](FakeSystem &s) { s.acm(); })
            << QStringLiteral("/dev/ttyACM0") << true;
        QTest::newRow("no serial number: another socket")
            << Setup([](FakeSystem &s) { s.acm(); })
            << Setup([](FakeSystem &s) { s.acm("Arduino Uno", QStringLiteral("1-4")); })
            << QStringLiteral("/dev/ttyACM0") << false;
        QTest::newRow("a path: whatever it names")
            << none << ftdi << QStringLiteral("/dev/ttyUSB0") << true;
        const Setup dual = [](FakeSystem &s) { s.dualFtdi(); };
        QTest::newRow("a dual adapter back, by the id of its second port")
            << dual << dual << dualById(1) << true;
        QTest::newRow("a dual adapter's other port at the node")
            << dual << Setup([](FakeSystem &s) {
                   s.dualFtdi(QStringLiteral("ttyUSB1"), QStringLiteral("ttyUSB0"));
               })
            << QStringLiteral("/dev/ttyUSB0") << false;
        QTest::newRow("serial numbers that differ past their 256th byte")
            << Setup([](FakeSystem &s) { s.ftdi(longSerial("\u4e00")); })
            << Setup([](FakeSystem &s) { s.ftdi(longSerial("\u4e8c")); })
            << QStringLiteral("/dev/ttyUSB0") << false;
    }
    void sameDevice()
    {
        QFETCH(Setup, before);
        QFETCH(Setup, after);
        QFETCH(QString, name);
        QFETCH(bool, same);

        FakeSystem then;
        FakeSystem now;
        QVERIFY(then.isValid() && now.isValid());
        before(then);
        after(now);
        const DeviceIdentity taken = DeviceIdentity::of(name, then.files());
        QCOMPARE(taken.isSame(DeviceIdentity::of(name, now.files())), same);
    }

    // A pseudo-terminal is never the same device again; behind a link, the device meant is the
    // one the link is made anew for, whatever pseudo-terminal has the old number now.
    void pseudoTerminal_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("linkAfter"); // what the link is made anew to; "": untouched
        QTest::addColumn<bool>("neverReturns");
        QTest::addColumn<bool>("same");
        const QString link = QStringLiteral("/home/user/board");
        QTest::newRow("named as itself")
            << QStringLiteral("/dev/pts/3") << QString() << true << false;
        QTest::newRow("behind a link nobody touched") << link << QString() << false << false;
        QTest::newRow("behind a link made anew")
            << link << QStringLiteral("/dev/pts/3") << false << true;
        QTest::newRow("behind a link made anew to another")
            << link << QStringLiteral("/dev/pts/7") << false << true;
    }
    void pseudoTerminal()
    {
        QFETCH(QString, name);
        QFETCH(QString, linkAfter);
        QFETCH(bool, neverReturns);
        QFETCH(bool, same);
        FakeSystem system;
        QVERIFY(system.isValid());
        system.write(QStringLiteral("/dev/pts/3"), {});
        system.write(QStringLiteral("/dev/pts/7"), {});
        const QString link = QStringLiteral("/home/user/board");
        system.link(link, system.at(QStringLiteral("/dev/pts/3")));
        const DeviceIdentity taken = DeviceIdentity::of(name, system.files());
        QVERIFY(taken.pseudoTerminal);
        QVERIFY(!taken.kernelDevice);
        QCOMPARE(taken.canNeverReturn(), neverReturns);
        // The old pseudo-terminal's number given to a new one.
        QVERIFY(QFile::remove(system.at(QStringLiteral("/dev/pts/3"))));
        system.write(QStringLiteral("/dev/pts/3"), {});
        if (!linkAfter.isEmpty()) {
            QVERIFY(QFile::remove(system.at(link)));
            system.link(link, system.at(linkAfter));
        }
        QCOMPARE(taken.isSame(DeviceIdentity::of(name, system.files())), same);
    }

    // The identity a device is taken by and the listing read the same facts: what the listing
    // shows of a USB device is what tells it from another when it returns.
    void agreesWithTheListing_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::newRow("an adapter, a board without a serial number, a built-in port")
            << Setup([](FakeSystem &s) {
                   s.ftdi();
                   s.acm();
                   s.builtIn();
               });
        QTest::newRow("the two ports of a dual adapter")
            << Setup([](FakeSystem &s) { s.dualFtdi(); });
        QTest::newRow("a serial number of 378 bytes")
            << Setup([](FakeSystem &s) { s.ftdi(longSerial("\u4e00")); });
    }
    void agreesWithTheListing()
    {
        QFETCH(Setup, setup);
        FakeSystem system;
        QVERIFY(system.isValid());
        setup(system);
        const QList<SerialDevice> devices = serialDevices(system.files());
        QVERIFY(!devices.isEmpty());
        for (const SerialDevice &device : devices) {
            const DeviceIdentity identity = DeviceIdentity::of(device.stableName(), system.files());
            QCOMPARE(identity.kind == DeviceIdentity::Kind::Usb, !device.usbId.isEmpty());
            if (identity.kind != DeviceIdentity::Kind::Usb)
                continue;
            QCOMPARE(identity.vendor + QLatin1Char(':') + identity.product, device.usbId);
            QCOMPARE(identity.serialNumber, device.serialNumber);
        }
    }
};

QTEST_GUILESS_MAIN(TestDeviceIdentity)
#include "tst_deviceidentity.moc"
