// SPDX-License-Identifier: GPL-3.0-or-later
// What a COM<n> value names: a device path, or a line on another machine.
#include "ScopedEnv.h"
#include "serial/line/PortAddress.h"

#include "automation/Error.h"
#include "automation/Printable.h"

#include <QTest>

#include <optional>

using serial::PortAddress;
using Kind = serial::PortAddress::Kind;

// Checks how PortAddress reads a value and how it names a port, by calling parse() with literal
// values and forPort() with COM variables set through ScopedEnv. The test framework runs a slot
// once for each row that the slot of the same name ending in _data adds, and QFETCH finds a column
// by its name and type, so both slots change together. Accepted values are compared field by
// field, refused ones by the text of the automation::Error they raise. Kind and the optional byte
// array can be column types only because they are declared as metatypes here, at global scope and
// ahead of their use.
Q_DECLARE_METATYPE(serial::PortAddress::Kind)
Q_DECLARE_METATYPE(std::optional<QByteArray>)

class TestPortAddress : public QObject {
    Q_OBJECT

private slots:
    void namesADeviceOrALine_data()
    {
        // The column pathOrHost feeds two fields: address.path in Device rows, address.host in the
        // others. The 0 under port in Device rows is a filler that is not compared.
        QTest::addColumn<QString>("value");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("pathOrHost");
        QTest::addColumn<int>("port");
        QTest::newRow("device") << "/dev/ttyUSB0" << Kind::Device << "/dev/ttyUSB0" << 0;
        // Colons inside a path must not be read as a scheme or a port, although "localhost:2000"
        // is refused further down because of its colon.
        QTest::newRow("by-id path with colons")
            << "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0" << Kind::Device
            << "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0" << 0;
        // A name with neither slash nor colon is a device too, and the path stays as given, with
        // no directory put in front.
        QTest::newRow("bare name") << "ttyUSB0" << Kind::Device << "ttyUSB0" << 0;
        QTest::newRow("rfc2217") << "rfc2217://lab-rack3:2000" << Kind::Rfc2217 << "lab-rack3"
                                 << 2000;
        // The scheme matches in either case, while address.text must still hold the capitals as
        // they were typed.
        QTest::newRow("scheme in capitals")
            << "RFC2217://10.0.0.7:7000" << Kind::Rfc2217 << "10.0.0.7" << 7000;
        QTest::newRow("raw tcp") << "tcp://127.0.0.1:4001" << Kind::RawTcp << "127.0.0.1" << 4001;
        // The brackets mark where the address ends, so the colons within are not taken for the
        // port's. They are not part of the host: "[::1]:2000" gives host "::1" and port 2000.
        QTest::newRow("IPv6 in brackets")
            << "rfc2217://[::1]:2000" << Kind::Rfc2217 << "::1" << 2000;
        // 65535 is the highest port accepted; the refusals below try 65536 and 0, just outside the
        // range.
        QTest::newRow("IPv6 full")
            << "tcp://[fe80::1:2]:65535" << Kind::RawTcp << "fe80::1:2" << 65535;
    }
    void namesADeviceOrALine()
    {
        QFETCH(QString, value);
        QFETCH(Kind, kind);
        QFETCH(QString, pathOrHost);
        QFETCH(int, port);
        const PortAddress address = PortAddress::parse(QStringLiteral("COM2"), value);
        QCOMPARE(address.kind, kind);
        QCOMPARE(address.text, value);
        if (kind == Kind::Device) {
            QCOMPARE(address.path, pathOrHost);
        } else {
            // The cast gives QCOMPARE two operands of one type, since the port field is a quint16
            // and the column an int.
            QCOMPARE(address.host, pathOrHost);
            QCOMPARE(int(address.port), port);
        }
    }

    void refusesWhatIsNeitherNamingTheFault_data()
    {
        // The fault column holds only the middle of the message. The text around it is the same
        // for each row and is written once, in the slot that compares.
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("fault");
        QTest::newRow("other scheme") << "ftp://host:21"
                                      << "\"ftp:\" is not a device path, nor rfc2217:// or tcp://";
        // What stands before the first colon is quoted as if it were a scheme, so the message
        // speaks of "localhost:" and not of a port.
        QTest::newRow("host and port without scheme")
            << "localhost:2000"
            << "\"localhost:\" is not a device path, nor rfc2217:// or tcp://";
        QTest::newRow("no slashes") << "rfc2217:host:2000"
                                    << "\"//\" must follow \"rfc2217:\"";
        QTest::newRow("no port") << "rfc2217://host"
                                 << "no \":PORT\" after the host";
        // A colon with nothing behind it is a different fault from no colon at all: the row above
        // reports a missing ":PORT", this one a port that is not a number.
        QTest::newRow("empty port") << "tcp://host:"
                                    << "the port \"\" is not a number from 1 to 65535";
        QTest::newRow("port zero") << "tcp://host:0"
                                   << "the port \"0\" is not a number from 1 to 65535";
        QTest::newRow("port too big") << "tcp://host:65536"
                                      << "the port \"65536\" is not a number from 1 to 65535";
        QTest::newRow("port not a number") << "tcp://host:http"
                                           << "the port \"http\" is not a number from 1 to 65535";
        // The port runs to the end of the value, so "2000/x" is refused whole and not read as 2000
        // with the rest dropped.
        QTest::newRow("trailing path") << "tcp://host:2000/x"
                                       << "the port \"2000/x\" is not a number from 1 to 65535";
        QTest::newRow("no host") << "rfc2217://:2000"
                                 << "the host is missing";
        // Without brackets the split is ambiguous: "::1:2000" could be ::1 with port 2000 or one
        // longer address, so it is refused and not guessed at.
        QTest::newRow("IPv6 without brackets") << "rfc2217://::1:2000"
                                               << "an IPv6 address must be in brackets";
        QTest::newRow("IPv4 in brackets") << "rfc2217://[127.0.0.1]:2000"
                                          << "\"127.0.0.1\" in brackets is not an IPv6 address";
        QTest::newRow("bracket not closed") << "rfc2217://[::1:2000"
                                            << "the \"[\" of the IPv6 address is not closed";
        QTest::newRow("no port after brackets") << "rfc2217://[::1]"
                                                << "no \":PORT\" after the address";
        QTest::newRow("blank in host") << "tcp://my host:2000"
                                       << "\"my host\" is not a host name";
        // arg() returns a new string, so this one keeps its %1 and serves each of the rows below
        // with "start", "end" or both.
        const QString blanks = QStringLiteral("it has blanks or line breaks at its %1, which are "
                                              "not part of a device path or an address");
        QTest::newRow("leading blank") << " rfc2217://h:2000" << blanks.arg("start");
        QTest::newRow("leading blank before a device") << " /dev/ttyUSB0" << blanks.arg("start");
        QTest::newRow("trailing newline") << "rfc2217://h:2000\n" << blanks.arg("end");
        QTest::newRow("trailing blank after a device") << "/dev/ttyUSB0 " << blanks.arg("end");
        QTest::newRow("tabs at both ends") << "\ttcp://h:2000\t" << blanks.arg("start and end");
        // The one blank is both the first and the last character, so both ends are named.
        QTest::newRow("only a blank") << " " << blanks.arg("start and end");
    }
    void refusesWhatIsNeitherNamingTheFault()
    {
        QFETCH(QString, value);
        QFETCH(QString, fault);
        try {
            // Reaching the next line means that nothing was thrown, which fails the row.
            PortAddress::parse(QStringLiteral("COM2"), value);
            QFAIL("accepted");
        } catch (const automation::Error &e) {
            // The whole text is compared, so a change of wording in PortAddress needs the same
            // change here. The arg() that takes two strings fills both places in one pass, so a
            // "%2" inside the value would not be replaced by the fault.
            QCOMPARE(e.text(),
                     QStringLiteral("Invalid COM2 \"%1\": %2. COM2 takes a device path such as "
                                    "/dev/ttyUSB0, rfc2217://HOST:PORT (a line served with RFC "
                                    "2217, as by ser2net) or tcp://HOST:PORT (raw TCP); an IPv6 "
                                    "address goes in brackets, as in rfc2217://[::1]:2000")
                         .arg(automation::printable(value), fault));
        }
    }

    // A user part is refused, and what stood before "@" (it may hold a password) is not
    // repeated in the message.
    void userPartIsRefusedWithoutRepeatingIt_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("shown");
        // The secret must be a string that the message's fixed wording does not contain. In the
        // first row "user" would not do, because the message itself says "a user name".
        QTest::addColumn<QString>("secret");
        QTest::newRow("user and password") << "rfc2217://user:s3cret@h:2000"
                                           << "rfc2217://***@h:2000"
                                           << "s3cret";
        QTest::newRow("user before an IPv6 address") << "tcp://zq9@[::1]:2000"
                                                     << "tcp://***@[::1]:2000"
                                                     << "zq9";
        // The user part is reported ahead of the missing port, which this value also has.
        QTest::newRow("user without a port") << "rfc2217://zq9@lab-host"
                                             << "rfc2217://***@lab-host"
                                             << "zq9";
        // The user part ends at the last "@". Cutting at the first one would show "***@ss@h:2000"
        // and give away the end of the password.
        QTest::newRow("password holding @") << "rfc2217://u:p@ss@h:2000"
                                            << "rfc2217://***@h:2000"
                                            << "p@ss";
    }
    void userPartIsRefusedWithoutRepeatingIt()
    {
        QFETCH(QString, value);
        QFETCH(QString, shown);
        QFETCH(QString, secret);
        try {
            PortAddress::parse(QStringLiteral("COM2"), value);
            QFAIL("accepted");
        } catch (const automation::Error &e) {
            // Only the beginning is compared, as more text follows it; the search for the secret
            // then covers the message to its end.
            QVERIFY2(e.text().startsWith(
                         QStringLiteral("Invalid COM2 \"%1\": a user name or password before "
                                        "\"@\" is not taken; give HOST:PORT alone. ")
                             .arg(shown)),
                     qPrintable(e.text()));
            QVERIFY2(!e.text().contains(secret), qPrintable(e.text()));
        }
    }

    void portNumberReadsItsVariable()
    {
        const ScopedEnv com7("COM7", QByteArray("tcp://[::1]:4000"));
        const PortAddress address = PortAddress::forPort(7);
        QCOMPARE(address.kind, Kind::RawTcp);
        QCOMPARE(address.host, QStringLiteral("::1"));
        QCOMPARE(address.port, quint16(4000));

        // With the variable unset the default device counts from zero, one below the port number:
        // COM8 leads to /dev/ttyS7.
        const ScopedEnv com8("COM8", std::nullopt);
        QCOMPARE(PortAddress::forPort(8).path, QStringLiteral("/dev/ttyS7"));
    }

    // Messages name the port by its variable and what it leads to; only the default device,
    // tried because the variable is not set, comes with a hint to set it.
    void portIsNamedByVariableAndDevice_data()
    {
        QTest::addColumn<int>("number");
        QTest::addColumn<std::optional<QByteArray>>("value");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("hint");
        QTest::newRow("unset") << 3 << std::optional<QByteArray>() << "COM3 (/dev/ttyS2)"
                               << " (set COM3 to the device to use, for example "
                                  "COM3=/dev/ttyUSB0)";
        QTest::newRow("empty") << 1 << std::optional<QByteArray>("") << "COM1 (/dev/ttyS0)"
                               << " (set COM1 to the device to use, for example "
                                  "COM1=/dev/ttyUSB0)";
        QTest::newRow("a device") << 12 << std::optional<QByteArray>("/dev/ttyUSB3")
                                  << "COM12 (/dev/ttyUSB3)" << QString();
        // The path equals the default of COM2, yet no hint is expected: what counts is that the
        // variable is set, not which device it names.
        QTest::newRow("the default device, named")
            << 2 << std::optional<QByteArray>("/dev/ttyS1") << "COM2 (/dev/ttyS1)" << QString();
        QTest::newRow("a line elsewhere") << 2 << std::optional<QByteArray>("rfc2217://[::1]:2000")
                                          << "COM2 (rfc2217://[::1]:2000)" << QString();
    }
    void portIsNamedByVariableAndDevice()
    {
        QFETCH(int, number);
        QFETCH(std::optional<QByteArray>, value);
        QFETCH(QString, label);
        QFETCH(QString, hint);
        // The variable has to be in place before forPort() reads it, so this object comes first
        // and lives to the end of the slot.
        const ScopedEnv variable(qPrintable(PortAddress::variableFor(number)), value);
        const PortAddress address = PortAddress::forPort(number);
        QCOMPARE(address.label(), label);
        QCOMPARE(address.unsetHint(), hint);
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The moc output is included
// below because a class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestPortAddress)
#include "tst_portaddress.moc"
