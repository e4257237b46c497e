// SPDX-License-Identifier: GPL-3.0-or-later
#include "FakeSystem.h"
#include "serial/ports/DeviceIdentity.h"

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
};

QTEST_GUILESS_MAIN(TestDeviceIdentity)
#include "tst_deviceidentity.moc"
