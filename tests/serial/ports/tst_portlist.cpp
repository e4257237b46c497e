// SPDX-License-Identifier: GPL-3.0-or-later
#include "FakeSystem.h"
#include "ScopedEnv.h"
#include "serial/device/OpenFailure.h"
#include "serial/ports/PortList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace serial;

// The listing and the names a missing device's message offers, read from a tree of sysfs and /dev
// of the test's own, shaped as the kernel and udev make them: a USB adapter behind the usb-serial
// bus (ttyUSB), one of the USB modem class (ttyACM), and a built-in UART behind the serial core's
// port device, beside the placeholder ports and consoles the listing leaves out.
class TestPortList : public QObject {
    Q_OBJECT

    // Ports that may name devices in the tree; each test sets what it needs.
    static constexpr const char *portVariables[] = {"COM1", "COM2", "COM3", "COM4", "COM11"};

    // The shortest stable name of the default adapter that ftdi() puts in the tree. The
    // missing-device test expects it too, so a change to it shows in both the listing and the
    // offered names.
    static QString ftdiById()
    {
        return QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    }
    // The whole line expected for that adapter. `end` is appended as it stands, so it brings its
    // own comma and space, as in ", named by COM2", and is empty when nothing follows the serial
    // number.
    static QString ftdiLine(const QString &end)
    {
        return ftdiById() +
               QStringLiteral(": ttyUSB0, driver ftdi_sio, USB 0403:6001, maker "
                              "\"FTDI\", \"FT232R USB UART\", serial number "
                              "\"A50285BI\"") +
               end;
    }

private slots:
    // Each row gives the words listing() turns into devices, the values of two variables and the
    // complete output in its order. The values streamed into a row must follow the order of the
    // columns.
    void listing_data()
    {
        QTest::addColumn<QStringList>("devices");
        // Empty means that the variable is not set at all, not that it is set to an empty value.
        QTest::addColumn<QByteArray>("com2");
        QTest::addColumn<QByteArray>("com3");
        QTest::addColumn<QStringList>("lines");

        // With no serial number to go by, the board is expected under its by-path name, which
        // tells of the socket rather than the device.
        const QString acm = QStringLiteral(
            "/dev/serial/by-path/pci-0000:00:14.0-usb-0:3:1.0: ttyACM0, driver cdc_acm, USB "
            "2341:0043, maker \"Arduino (www.arduino.cc)\", \"Arduino Uno\", no serial number");
        const QString builtIn = QStringLiteral("/dev/ttyS0: driver serial, 16550A UART");

        // The variable holds the by-id link, yet the expected line is the one of ttyUSB0: a port
        // counts as naming a device through its link too.
        QTest::newRow("a USB adapter with a serial number, named by COM2")
            << QStringList{"ftdi"} << ftdiById().toUtf8() << QByteArray()
            << QStringList{ftdiLine(", named by COM2")};
        QTest::newRow("a USB board without a serial number, known by its socket")
            << QStringList{"acm"} << QByteArray() << QByteArray() << QStringList{acm};
        // What a device says of itself may hold anything, a terminal's control sequences too.
        QTest::newRow("a device's strings with control characters")
            << QStringList{"acm with escapes"} << QByteArray() << QByteArray()
            << QStringList{QString(acm).replace(QStringLiteral("\"Arduino Uno\""),
                                                QStringLiteral("\"Uno\\x1b[2J\\x22\\x5c\\x07\""))};
        // A built-in port answers to a COM number one above its own, so ttyS0 is COM1. This shows
        // as "by default", apart from the "named by" of a variable that is set.
        QTest::newRow("a built-in port, COM1 while COM1 is not set")
            << QStringList{"builtIn"} << QByteArray() << QByteArray()
            << QStringList{builtIn + ", COM1 by default"};
        // Variables that lead to no device here get lines of their own, after the one that says
        // there are no devices, COM2 before COM3.
        QTest::newRow("none at all, a line on another machine, a device that is gone")
            << QStringList{} << QByteArray("/dev/ttyUSB3") << QByteArray("rfc2217://192.0.2.7:2000")
            << QStringList{"No serial device on this machine.",
                           "COM2 names /dev/ttyUSB3, which does not exist",
                           "COM3 names rfc2217://192.0.2.7:2000, a line on another machine"};
        // The order goes by ttyACM0, ttyS0, ttyUSB0, not by the names shown: sorted by those, the
        // by-id name would come before the by-path one. The devices are made in the reverse order,
        // so the order of their making cannot pass for it. COM3 set to ttyS0 does not take away
        // its default, COM1.
        QTest::newRow("all three in the kernel's names' order, a port on the node's name")
            << QStringList{"ftdi", "builtIn", "acm"} << QByteArray() << QByteArray("/dev/ttyS0")
            << QStringList{acm, builtIn + ", named by COM3, COM1 by default", ftdiLine(QString())};
        // Made in neither order nor its reverse: ttyS2 before ttyS10, as their numbers go.
        QTest::newRow("built-in ports in their numbers' order")
            << QStringList{"ttyS3", "ttyS10", "ttyS2"} << QByteArray() << QByteArray()
            << QStringList{"/dev/ttyS2: driver serial, 16550A UART, COM3 by default",
                           "/dev/ttyS3: driver serial, 16550A UART, COM4 by default",
                           "/dev/ttyS10: driver serial, 16550A UART, COM11 by default"};
        // The two ports of one adapter are two devices, each with its own name.
        const QString dual = QStringLiteral(
            "/dev/serial/by-id/usb-FTDI_Dual_RS232-HS_FT4ABC12-if0%1-port0: ttyUSB%1, driver "
            "ftdi_sio, USB 0403:6010, maker \"FTDI\", \"Dual RS232-HS\", serial number "
            "\"FT4ABC12\"");
        // arg() fills both places of %1 at once, so 0 gives if00 with ttyUSB0 and 1 gives if01
        // with ttyUSB1.
        QTest::newRow("a dual adapter") << QStringList{"dual"} << QByteArray() << QByteArray()
                                        << QStringList{dual.arg(0), dual.arg(1)};
        // The maker is left out altogether rather than shown as empty quotes. Unlike the board
        // above, this device without a serial number is listed by its by-id name.
        QTest::newRow("an adapter that gives no maker")
            << QStringList{"ch340"} << QByteArray() << QByteArray()
            << QStringList{"/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0: ttyUSB1, driver "
                           "ch341, USB 1a86:7523, \"USB Serial\", no serial number"};
    }
    // Fixes the environment first, then builds the tree, and compares the whole list, so an extra,
    // missing or misplaced line fails the row.
    void listing()
    {
        QFETCH(QStringList, devices);
        QFETCH(QByteArray, com2);
        QFETCH(QByteArray, com3);
        QFETCH(QStringList, lines);
        // A variable set by whoever runs the tests could add a line or change the end of one, so
        // those the expected lines depend on are cleared first. The optionals let each guard be
        // made in place and live until the function ends.
        std::optional<ScopedEnv> unset[std::size(portVariables)];
        for (size_t i = 0; i < std::size(portVariables); ++i)
            unset[i].emplace(portVariables[i], std::nullopt);
        // These come after the loop that clears COM2 and COM3, or their values would be lost to
        // it. Being declared later, they are also destroyed before the guards of that loop.
        const ScopedEnv port2("COM2", com2.isEmpty() ? std::nullopt : std::optional(com2));
        const ScopedEnv port3("COM3", com3.isEmpty() ? std::nullopt : std::optional(com3));

        FakeSystem system;
        QVERIFY(system.isValid());
        // The words are compared whole, except that any name starting with ttyS makes a UART of
        // that name. A word that no branch knows makes the built-in port, so a new kind of device
        // needs its branch before the last.
        for (const QString &device : devices) {
            if (device == QLatin1String("ftdi"))
                system.ftdi();
            else if (device == QLatin1String("acm"))
                system.acm();
            else if (device == QLatin1String("acm with escapes"))
                system.acm("Uno\x1b[2J\"\\\a");
            else if (device == QLatin1String("dual"))
                system.dualFtdi();
            else if (device == QLatin1String("ch340"))
                system.ch340();
            else if (device.startsWith(QLatin1String("ttyS")))
                system.uart(device);
            else
                system.builtIn();
        }
        QCOMPARE(portList(system.files()), lines);
    }

    // Who has a device: the process its lock file names, and one that has it open.
    void listingNamesTheHolders()
    {
        // The lines here are compared whole, so a COM variable from outside would spoil them just
        // as in listing().
        std::optional<ScopedEnv> unset[std::size(portVariables)];
        for (size_t i = 0; i < std::size(portVariables); ++i)
            unset[i].emplace(portVariables[i], std::nullopt);
        FakeSystem system;
        QVERIFY(system.isValid());
        system.ftdi();
        // The line without a holder, taken first, so that what is added later can only come from
        // the two processes.
        QCOMPARE(portList(system.files()), QStringList{ftdiLine(QString())});

        // A real process, since the listing gives its name and later notices that it has ended. It
        // never opens the device: only the lock file ties it to it.
        QProcess locker;
        locker.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        // processId() is 0 until the process runs, and the lock file needs the real number.
        QVERIFY(locker.waitForStarted());
        // As lockdev and minicom write it.
        system.write(QStringLiteral("/run/lock/LCK..ttyUSB0"),
                     QByteArray::number(locker.processId()).rightJustified(10, ' ') + "\n");
        QProcess opener;
        // The child has the device's file open as its standard input, which makes it a holder
        // without any lock file. This has to be set before start().
        opener.setStandardInputFile(system.at(QStringLiteral("/dev/ttyUSB0")));
        opener.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        QVERIFY(opener.waitForStarted());
        // The holder from the lock file comes first, then the one with the file open.
        QCOMPARE(
            portList(system.files()),
            QStringList{ftdiLine(QStringLiteral(", in use by sleep (PID %1) and sleep (PID %2)")
                                     .arg(locker.processId())
                                     .arg(opener.processId()))});

        // Kept now, because processId() no longer gives the number once the process has finished.
        const qint64 lockerId = locker.processId();
        opener.kill();
        // Waiting also reaps the child. Until then a killed process keeps its entry in the process
        // table, and its PID would still seem to be in use.
        QVERIFY(opener.waitForFinished());
        locker.kill();
        QVERIFY(locker.waitForFinished());
        // The opener leaves no trace, while the lock file stays behind and is now reported as left
        // over instead of as a holder.
        QCOMPARE(portList(system.files()),
                 QStringList{ftdiLine(QStringLiteral(", lock file /run/lock/LCK..ttyUSB0 left by "
                                                     "PID %1, which has ended")
                                          .arg(lockerId))});
    }

    // ModemManager has the device: the rule that keeps it away matches an adapter by its USB
    // ids, which stay the same in any socket, and any other device by its name.
    void modemManagerRuleMatchesTheDevice_data()
    {
        QTest::addColumn<QString>("device");
        // The end of the message, from the rule itself to the commands that make it take effect.
        QTest::addColumn<QString>("rule");
        QTest::newRow("a USB adapter")
            << QStringLiteral("ttyUSB0")
            << QStringLiteral("ATTRS{idVendor}==\"0403\", ATTRS{idProduct}==\"6001\", "
                              "ENV{ID_MM_DEVICE_IGNORE}=\"1\"\nin "
                              "/etc/udev/rules.d/70-serialtry.rules, run `sudo udevadm control "
                              "--reload` and plug the adapter in again");
        // There are no USB ids to match and nothing to plug in again, so the rule goes by the
        // kernel's name and `udevadm trigger` has it applied to the port already there.
        QTest::newRow("a built-in port")
            << QStringLiteral("ttyS0")
            << QStringLiteral("KERNEL==\"ttyS0\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"\nin "
                              "/etc/udev/rules.d/70-serialtry.rules, run `sudo udevadm control "
                              "--reload` and `sudo udevadm trigger`");
    }
    void modemManagerRuleMatchesTheDevice()
    {
        QFETCH(QString, device);
        QFETCH(QString, rule);
        FakeSystem system;
        QVERIFY(system.isValid());
        // Both devices are there in either row, so the rule has to follow from the device asked
        // about and not from what the tree happens to hold.
        system.ftdi();
        system.builtIn();
        // A process the system names ModemManager, which holds the device's lock file.
        const QString program = system.at(QStringLiteral("/ModemManager"));
        // The system names a process after its executable's file, so a copy of sleep under this
        // name is enough. QFile::copy keeps the permissions, and the copy can be run.
        QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), program));
        QProcess modemManager;
        modemManager.start(program, {QStringLiteral("60")});
        QVERIFY(modemManager.waitForStarted());
        system.write(QStringLiteral("/run/lock/LCK..") + device,
                     QByteArray::number(modemManager.processId()).rightJustified(10, ' ') + "\n");
        // Asked while the process still runs, since a lock file whose process has ended no longer
        // names a holder.
        const QString reason =
            openFailureReason(QSerialPort::PermissionError,
                              system.at(QStringLiteral("/dev/") + device), {}, system.files());
        modemManager.kill();
        QVERIFY(modemManager.waitForFinished());
        // The PID differs from run to run, so only the text before it and the end of the message
        // are compared.
        QVERIFY2(reason.startsWith(QStringLiteral("the device is in use by ModemManager (PID ")),
                 qPrintable(reason));
        QVERIFY2(reason.endsWith(QStringLiteral("put the line\n    ") + rule), qPrintable(reason));
    }

    // A device that does not exist: the adapters that are plugged in, by id.
    void missingDeviceNamesThoseThere()
    {
        FakeSystem system;
        QVERIFY(system.isValid());
        const QString missing = system.at(QStringLiteral("/dev/ttyUSB5"));
        // An empty tree: the message says that nothing is plugged in instead of ending in an empty
        // list.
        QCOMPARE(openFailureReason(QSerialPort::DeviceNotFoundError, missing, {}, system.files()),
                 QStringLiteral("the device does not exist, and /dev/serial/by-id shows no USB "
                                "serial adapter plugged in"));
        system.ftdi();
        system.acm();
        // Only the adapter is offered, although the board is there too: the board's name is in
        // by-path, not in by-id.
        QCOMPARE(openFailureReason(QSerialPort::DeviceNotFoundError, missing, {}, system.files()),
                 QStringLiteral("the device does not exist; plugged in: ") + ftdiById());
        system.ch340();
        // The error given is now PermissionError, yet the message is the same: that the device is
        // missing outweighs the error. The names are sorted, "usb-1a86" before "usb-FTDI", though
        // the FTDI adapter was made first.
        QCOMPARE(openFailureReason(QSerialPort::PermissionError, missing, {}, system.files()),
                 QStringLiteral("the device does not exist; plugged in: "
                                "/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0, ") +
                     ftdiById());
    }
};

// Runs on a QCoreApplication, so no display is needed; QProcess works without one. The moc file
// has to be included after it because the class with Q_OBJECT is defined in a source file, not in
// a header.
QTEST_GUILESS_MAIN(TestPortList)
#include "tst_portlist.moc"
