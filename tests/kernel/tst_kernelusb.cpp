// SPDX-License-Identifier: GPL-3.0-or-later
// A USB serial adapter in a QEMU guest where udev runs: QEMU's FTDI FT232 on an xHCI
// controller, which the guest's ftdi_sio driver makes ttyUSB0 of and udev gives its names in
// /dev/serial. What udev's database says of a device and what sysfs says are the same facts;
// `serialtry --list` names the adapter by its id; and the adapter pulled out and put in again
// (by the host, through QEMU's monitor) is the same device, and an open port on it is opened
// again by the control on its own.
#include "ControlCalls.h"
#include "HostLink.h"
#include "ScopedEnv.h"
#include "serial/CommConstants.h"
#include "serial/control/CommControl.h"
#include "serial/ports/DeviceFacts.h"
#include "serial/ports/DeviceIdentity.h"

#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <memory>

using automation::Variant;
using serial::DeviceFacts;
using serial::DeviceIdentity;
using serial::FactSource;
namespace dispid = serial::dispid;
namespace event = serial::event;

namespace {

const QString adapterTty = QStringLiteral("ttyUSB0");
// The adapter's id on QEMU's command line.
const QByteArray adapterId = "adapter";
// The kernel enumerates the bus and udev runs its rules in a guest under emulation.
constexpr int pluggingTimeoutMs = 30000;

// The facts one to a line, so that a difference shows where it is.
QStringList described(const std::optional<DeviceFacts> &facts)
{
    if (!facts)
        return {QStringLiteral("(no such tty)")};
    return {QStringLiteral("name ") + facts->name,
            QStringLiteral("node ") + facts->node,
            QStringLiteral("by id ") + facts->byId.join(QLatin1Char(' ')),
            QStringLiteral("by path ") + facts->byPath.join(QLatin1Char(' ')),
            QStringLiteral("has a device %1").arg(facts->hasDevice),
            QStringLiteral("UART type ") + facts->uartType,
            QStringLiteral("driver ") + facts->driver,
            QStringLiteral("USB ids %1:%2").arg(facts->vendorId, facts->productId),
            QStringLiteral("maker ") + facts->maker,
            QStringLiteral("product ") + facts->product,
            QStringLiteral("serial number ") + facts->serialNumber,
            QStringLiteral("interface ") + facts->interface,
            QStringLiteral("USB device ") + facts->usbDevice};
}

QStringList described(const QList<DeviceFacts> &devices)
{
    QStringList lines;
    for (const DeviceFacts &facts : devices)
        lines += described(std::optional(facts));
    return lines;
}

// Whether udev is done with every event the kernel has sent so far.
bool udevSettled()
{
    QProcess settle;
    settle.start(QStringLiteral("udevadm"), {QStringLiteral("settle")});
    return settle.waitForFinished(pluggingTimeoutMs) &&
           settle.exitStatus() == QProcess::NormalExit && settle.exitCode() == 0;
}

} // namespace

class TestKernelUsb : public QObject {
    Q_OBJECT

    std::unique_ptr<HostLink> m_host;
    QString m_byId; // the adapter's name in /dev/serial/by-id, as udev made it

    // The adapter is there under its name and udev has recorded it.
    bool adapterPresent() const
    {
        const std::optional<DeviceFacts> facts =
            serial::deviceFacts(adapterTty, {}, FactSource::Udev);
        return facts && facts->byId.contains(m_byId) && QFileInfo::exists(m_byId);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(serial::udevRuns(), "udev does not run in this guest");
        QCOMPARE(serial::factSourceFor({}), FactSource::Udev);
        m_host = std::make_unique<HostLink>();
        QVERIFY2(m_host->isValid(), qPrintable(m_host->error()));
        // The bus is enumerated on its own time after the driver is loaded.
        QTRY_VERIFY2_WITH_TIMEOUT(
            [] {
                const auto facts = serial::deviceFacts(adapterTty, {}, FactSource::Udev);
                return facts && !facts->byId.isEmpty();
            }(),
            qPrintable(described(serial::deviceFacts(adapterTty, {}, FactSource::Udev))
                           .join(QStringLiteral("; "))),
            pluggingTimeoutMs);
        QVERIFY(udevSettled());
        m_byId = serial::deviceFacts(adapterTty, {}, FactSource::Udev)->byId.front();
    }

    // What udev says of the adapter: its ids, its driver and interface, and the names it made.
    void udevKnowsTheAdapter()
    {
        const std::optional<DeviceFacts> facts =
            serial::deviceFacts(adapterTty, {}, FactSource::Udev);
        QVERIFY(facts);
        QCOMPARE(facts->node, QStringLiteral("/dev/ttyUSB0"));
        QCOMPARE(facts->vendorId + ':' + facts->productId, QStringLiteral("0403:6001"));
        QCOMPARE(facts->driver, QStringLiteral("ftdi_sio"));
        QCOMPARE(facts->interface, QStringLiteral("00"));
        QCOMPARE(facts->maker, QStringLiteral("QEMU"));
        QVERIFY2(!facts->serialNumber.isEmpty(), qPrintable(described(facts).join('\n')));
        QVERIFY2(m_byId.startsWith(QStringLiteral("/dev/serial/by-id/usb-QEMU_")) &&
                     m_byId.endsWith(QStringLiteral("-if00-port0")),
                 qPrintable(m_byId));
        QCOMPARE(facts->byPath.size(), 1);
        QCOMPARE(QFileInfo(m_byId).canonicalFilePath(), facts->node);
    }

    // udev's database and sysfs read by hand give the same facts: of a USB adapter, of a port of
    // the board, and of every serial device there is.
    void sourcesAgree_data()
    {
        QTest::addColumn<QString>("tty");
        QTest::newRow("the USB adapter") << adapterTty;
        QTest::newRow("a built-in 16550A") << QStringLiteral("ttyS1");
    }
    void sourcesAgree()
    {
        QFETCH(QString, tty);
        const std::optional<DeviceFacts> fromUdev = serial::deviceFacts(tty, {}, FactSource::Udev);
        const std::optional<DeviceFacts> fromSysfs =
            serial::deviceFacts(tty, {}, FactSource::Sysfs);
        QVERIFY(fromUdev && fromUdev->hasDevice);
        QCOMPARE(described(fromUdev), described(fromSysfs));
    }
    void everyDeviceAgrees()
    {
        const QList<DeviceFacts> fromUdev = serial::allDeviceFacts({}, FactSource::Udev);
        QVERIFY(fromUdev.size() >= 2);
        QCOMPARE(described(fromUdev), described(serial::allDeviceFacts({}, FactSource::Sysfs)));
    }

    // The listing names the adapter by the name to keep, and says what it is.
    void listingNamesTheAdapterById()
    {
        QProcess program;
        program.start(QStringLiteral(SERIALTRY_PROGRAM), {QStringLiteral("--list")});
        QVERIFY(program.waitForFinished(pluggingTimeoutMs));
        QCOMPARE(program.exitCode(), 0);
        const QStringList lines =
            QString::fromUtf8(program.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        const QString serialNumber =
            serial::deviceFacts(adapterTty, {}, FactSource::Sysfs)->serialNumber;
        const QString expected =
            m_byId + QStringLiteral(": ttyUSB0, driver ftdi_sio, USB 0403:6001, maker \"QEMU\", "
                                    "\"QEMU USB SERIAL\", serial number \"%1\"")
                         .arg(serialNumber);
        QVERIFY2(lines.contains(expected), qPrintable(lines.join('\n')));
        QVERIFY2(lines.contains(QStringLiteral("/dev/ttyS1: driver serial, 16550A UART, COM2 by "
                                               "default")),
                 qPrintable(lines.join('\n')));
    }

    // Pulled out, the adapter's name leads nowhere; put in again, it is the same device.
    void identitySurvivesThePlugging()
    {
        const DeviceIdentity before = DeviceIdentity::of(m_byId);
        QCOMPARE(before.kind, DeviceIdentity::Kind::Usb);
        QVERIFY(before.kernelDevice);

        QVERIFY2(m_host->unplug(adapterId), qPrintable(m_host->error()));
        QTRY_VERIFY_WITH_TIMEOUT(!serial::deviceFacts(adapterTty) && !QFileInfo::exists(m_byId),
                                 pluggingTimeoutMs);
        QVERIFY(!before.isSame(DeviceIdentity::of(m_byId)));

        QVERIFY2(m_host->plug(adapterId), qPrintable(m_host->error()));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(m_byId), pluggingTimeoutMs);
        QVERIFY(udevSettled());
        QVERIFY(adapterPresent());
        const DeviceIdentity after = DeviceIdentity::of(m_byId);
        QVERIFY2(before.isSame(after),
                 qPrintable(after.description() + " is not " + before.description()));
    }

    // A port open on the adapter's name closes when it is pulled out, and opens again by itself
    // when it is put in again.
    void openPortIsOpenedAgainWhenPluggedIn()
    {
        QTRY_VERIFY_WITH_TIMEOUT(adapterPresent(), pluggingTimeoutMs);
        const ScopedEnv port("COM2", QFile::encodeName(m_byId));
        serial::CommControl control;
        EventLog log(control);
        control.put(dispid::CommPort, number(2));
        control.put(dispid::PortOpen, Variant::fromBool(true));
        const auto waitingForReturn = [&log] {
            return log.ids().count(dispid::OnAway) > log.ids().count(dispid::OnAwayEnded);
        };

        QVERIFY2(m_host->unplug(adapterId), qPrintable(m_host->error()));
        QTRY_VERIFY_WITH_TIMEOUT(log.codes().contains(event::DeviceDisconnected),
                                 pluggingTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(waitingForReturn(), pluggingTimeoutMs);
        QVERIFY2(m_host->plug(adapterId), qPrintable(m_host->error()));
        QTRY_VERIFY_WITH_TIMEOUT(!waitingForReturn(), pluggingTimeoutMs);
        QVERIFY(control.get(dispid::PortOpen).toBool());
        QCOMPARE(errorOf([&] { control.put(dispid::OutData, Variant(QStringLiteral("ping"))); }),
                 QString());
        QTRY_COMPARE_WITH_TIMEOUT(log.count(event::Send), 1, pluggingTimeoutMs);
        control.put(dispid::PortOpen, Variant::fromBool(false));
    }
};

QTEST_GUILESS_MAIN(TestKernelUsb)
#include "tst_kernelusb.moc"
