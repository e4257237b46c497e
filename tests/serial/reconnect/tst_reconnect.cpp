// SPDX-License-Identifier: GPL-3.0-or-later
#include "CaptureFile.h"
#include "ControlCalls.h"
#include "FakeSystem.h"
#include "PtyPair.h"
#include "ScopedEnv.h"
#include "serial/capture/Capture.h"
#include "serial/control/CommControl.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace serial;
using automation::Variant;

namespace {

// What the control says on stderr in its category, kept for the test to read.
class Warnings {
public:
    // The saved handler is static, so only one object may live at a time: a second would save
    // handle() as the previous handler, and handle() would then call itself without end.
    Warnings() { m_previous = qInstallMessageHandler(&Warnings::handle); }
    ~Warnings() { qInstallMessageHandler(m_previous); }
    Warnings(const Warnings &) = delete;
    Warnings &operator=(const Warnings &) = delete;

    // Counts messages that contain `part`, not its occurrences. The texts outlive the object that
    // gathered them, so a count takes in earlier tests of the same process: look for a text that
    // belongs to one test.
    static qsizetype count(const QString &part)
    {
        return std::count_if(s_texts.cbegin(), s_texts.cend(),
                             [&](const QString &text) { return text.contains(part); });
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        // Other categories are not kept, but every message still goes on to the handler that was
        // there before.
        if (qstrcmp(context.category, "serialtry.serial") == 0)
            s_texts.append(text);
        m_previous(type, context, text);
    }

    static inline QStringList s_texts;
    static inline QtMessageHandler m_previous = nullptr;
};

// Tells whether the control has set up a terminal: a new pseudo-terminal starts at 38400 baud,
// while open() below asks for 19200.
speed_t speedOf(const PtyPair &pty)
{
    const termios line = pty.slaveTermios();
    return cfgetospeed(&line);
}

} // namespace

// A device that goes away while the port is open and comes back: a pseudo-terminal behind a
// name of the test's own, as udev's links in /dev/serial/by-id lead to a device node, replaced
// by a new pseudo-terminal under the same name.
class TestReconnect : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    QString name() const { return m_dir.filePath(QStringLiteral("usb-Test_Adapter_0001-if00")); }
    // Leads the name to `target`, as udev remakes a link: removed, then made anew.
    void pointNameAt(const QString &target)
    {
        // QFile::link() does not replace an existing name, so the old link has to go first. The
        // result is not checked because the first call may find nothing to remove.
        QFile::remove(name());
        QVERIFY(QFile::link(target, name()));
    }
    // Port 2 is looked up through the COM2 variable, so a test sets that before calling this. The
    // speed must differ from a new terminal's 38400, or speedOf() could not show who set it.
    void open(CommControl &control)
    {
        control.put(dispid::Settings, Variant(QStringLiteral("19200,N,8,1")));
        control.put(dispid::InBufferSize, number(64));
        control.put(dispid::CommPort, number(2));
        control.put(dispid::PortOpen, Variant::fromBool(true));
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // One loss and return seen from each side: what the host is told, what stderr says, which
    // bytes survive, and last what the capture file holds.
    void deviceComesBackUnderItsName()
    {
        PtyPair first(9);
        QVERIFY(first.isValid());
        pointNameAt(first.slavePath());
        const ScopedEnv com2("COM2", QFile::encodeName(name()));
        const QString path = m_dir.filePath(QStringLiteral("back.capture"));
        // Declared before the control that is given its address, so it is destroyed after it.
        Capture session;
        session.start(path);
        Warnings warnings;
        CommControl control(&session);
        EventLog log(control);
        open(control);
        // Left unread through the loss, so that "abcde" further down shows these three were kept.
        first.write("abc");
        QTRY_COMPARE_WITH_TIMEOUT(waiting(control), 3, arrivalTimeoutMs);

        first.disconnect();
        QTRY_COMPARE_WITH_TIMEOUT(log.count(event::DeviceDisconnected), 1, arrivalTimeoutMs);
        QCOMPARE(warnings.count(QStringLiteral("COM2 (%1) went away; it will be opened again "
                                               "when it returns")
                                    .arg(name())),
                 1);
        // The refused "x" is not saved for later: after the return the new terminal reads just
        // "ping", and the capture has a single tx record.
        QCOMPARE(errorOf([&] { control.put(dispid::OutData, Variant(QStringLiteral("x"))); }),
                 QStringLiteral("Cannot send on COM2 (%1): the device was disconnected; it will be "
                                "opened again when it returns")
                     .arg(name()));

        PtyPair second(9);
        QVERIFY(second.isValid());
        // Checked before the name leads here; otherwise the wait for 19200 below would prove
        // nothing.
        QCOMPARE(speedOf(second), speed_t(B38400));
        pointNameAt(second.slavePath());
        // The new pseudo-terminal gets that speed only from the control opening it again.
        QTRY_COMPARE_WITH_TIMEOUT(speedOf(second), speed_t(B19200), arrivalTimeoutMs);
        QCOMPARE(warnings.count(QStringLiteral("COM2 (%1) is back and open again").arg(name())), 1);
        // This event may come after the port is open again, so it gets a wait of its own.
        QTRY_COMPARE_WITH_TIMEOUT(log.ids().count(dispid::OnAwayEnded), 1, arrivalTimeoutMs);
        QList<automation::DispId> hostEvents = log.ids();
        // OnComm is taken out of this copy of the list; what remains must be exactly one OnAway
        // followed by one OnAwayEnded.
        hostEvents.removeAll(dispid::OnComm);
        QCOMPARE(hostEvents, (QList<automation::DispId>{dispid::OnAway, dispid::OnAwayEnded}));
        QCOMPARE(control.get(dispid::PortOpen), Variant::fromBool(true));

        // What waited stays ahead of what comes now, and counts against InBufferSize.
        QCOMPARE(waiting(control), 3);
        second.write("de");
        QTRY_COMPARE_WITH_TIMEOUT(waiting(control), 5, arrivalTimeoutMs);
        QCOMPARE(received(control), QStringLiteral("abcde"));
        control.put(dispid::OutData, Variant(QStringLiteral("ping")));
        QCOMPARE(second.read(4), QByteArray("ping"));
        // Closed before the session stops, so that the close record still gets into the file.
        control.put(dispid::PortOpen, Variant::fromBool(false));
        session.stop();

        const CaptureFile file(path);
        QVERIFY2(file.problems.isEmpty(), qPrintable(file.problems.join(QLatin1Char('\n'))));
        QCOMPARE(file.kinds(),
                 (QList<QByteArray>{"open", "rx", "event", "event", "open", "rx", "tx", "close"}));
        QList<QByteArray> events;
        for (const CaptureFile::Record &record : file.records) {
            if (record.kind == "event" || record.kind == "open")
                events << record.kind + ' ' + record.bytes;
        }
        // Both open records must equal this text: the return uses the same name and settings as
        // the first opening. The parity given as N is written as n.
        const QByteArray opened = "open COM2 " + QFile::encodeName(name()) + " 19200,n,8,1";
        QCOMPARE(events,
                 (QList<QByteArray>{opened, "event disconnected", "event reconnected", opened}));
        QCOMPARE(file.rx, QByteArray("abcde"));
    }

    // Another adapter of the same kind appears under the name: it is left alone, and the one
    // that went is opened when it is back.
    void anotherDeviceIsNotTaken()
    {
        FakeSystem system;
        QVERIFY(system.isValid());
        // Each call clears both trees first, so the made-up system shows one adapter at a time,
        // with the serial number given.
        const auto adapter = [&](const QByteArray &serialNumber) {
            QDir(system.at(QStringLiteral("/sys"))).removeRecursively();
            QDir(system.at(QStringLiteral("/dev"))).removeRecursively();
            system.ftdi(serialNumber);
        };
        adapter("A50285BI");
        // The name exists twice: here it leads to the adapter whose identity is read, and in the
        // real folder to the pseudo-terminal that is opened. This link goes by path, so it still
        // holds after adapter() rebuilds what it leads to.
        QVERIFY(QDir().mkpath(system.at(m_dir.path())));
        QFile::remove(system.at(name()));
        QVERIFY(QFile::link(system.at(QStringLiteral("/dev/ttyUSB0")), system.at(name())));

        PtyPair first(9);
        QVERIFY(first.isValid());
        pointNameAt(first.slavePath());
        const ScopedEnv com2("COM2", QFile::encodeName(name()));
        Warnings warnings;
        CommControl control(nullptr, nullptr, {true, system.files()});
        EventLog log(control);
        open(control);
        first.disconnect();
        QTRY_COMPARE_WITH_TIMEOUT(log.count(event::DeviceDisconnected), 1, arrivalTimeoutMs);

        // The identity changes before the real link does, so that a look prompted by the link
        // already finds the other serial number.
        adapter("A9OTHER1");
        PtyPair second(9);
        QVERIFY(second.isValid());
        pointNameAt(second.slavePath());
        const QString refusal =
            QStringLiteral("COM2 (%1): USB 0403:6001, serial number A9OTHER1, interface 00 is "
                           "there now, not USB 0403:6001, serial number A50285BI, interface 00; "
                           "it is left alone")
                .arg(name());
        QTRY_COMPARE_WITH_TIMEOUT(warnings.count(refusal), 1, arrivalTimeoutMs);
        // Read after the refusal is reported, when the decision has been made: the speed is still
        // the one it started with.
        QCOMPARE(speedOf(second), speed_t(B38400));

        adapter("A50285BI");
        // The same terminal as before, so the serial number alone decides that it is now opened.
        // The link is made anew because adapter() changes nothing in the real folder.
        pointNameAt(second.slavePath());
        QTRY_COMPARE_WITH_TIMEOUT(speedOf(second), speed_t(B19200), arrivalTimeoutMs);
        QCOMPARE(warnings.count(refusal), 1);
    }

    // Closing the port while it waits ends the wait: the device coming back is left alone.
    void closeWhileAwayStopsWaiting()
    {
        PtyPair first(9);
        QVERIFY(first.isValid());
        pointNameAt(first.slavePath());
        const ScopedEnv com2("COM2", QFile::encodeName(name()));
        CommControl control;
        EventLog log(control);
        open(control);
        first.disconnect();
        // Waits until the port is known to be away, so that the close below falls within the wait.
        QTRY_COMPARE_WITH_TIMEOUT(log.ids().count(dispid::OnAway), 1, arrivalTimeoutMs);
        control.put(dispid::PortOpen, Variant::fromBool(false));
        // The host hears that the wait is over.
        QTRY_COMPARE_WITH_TIMEOUT(log.ids().count(dispid::OnAwayEnded), 1, arrivalTimeoutMs);

        const QDir fds(QStringLiteral("/proc/self/fd"));
        // An inotify descriptor is neither a regular file nor a folder, so it is listed only with
        // QDir::System.
        for (const QString &fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
            // readlink() adds no terminator: the zeroed array and the byte held back supply it.
            // Longer targets are cut to 63 characters, which cannot make them equal the 18
            // compared below. An entry whose descriptor has closed since the listing fails to read
            // and is passed over.
            char target[64] = {};
            if (::readlink(QFile::encodeName(fds.filePath(fd)).constData(), target,
                           sizeof target - 1) > 0)
                QVERIFY2(qstrcmp(target, "anon_inode:inotify") != 0,
                         "an inotify watch is left open");
        }
    }

    // Without reconnecting, the port stays disconnected, as the program asked.
    void neverWhenNotAsked()
    {
        PtyPair first(9);
        QVERIFY(first.isValid());
        pointNameAt(first.slavePath());
        const ScopedEnv com2("COM2", QFile::encodeName(name()));
        // The false turns reconnecting off; anotherDeviceIsNotTaken() passes true in the same
        // place.
        CommControl control(nullptr, nullptr, {false, {}});
        EventLog log(control);
        open(control);
        first.disconnect();
        QTRY_COMPARE_WITH_TIMEOUT(log.count(event::DeviceDisconnected), 1, arrivalTimeoutMs);
        // The advice differs from the reconnecting case: here the program has to close and open
        // the port itself.
        QCOMPARE(errorOf([&] { control.put(dispid::OutData, Variant(QStringLiteral("x"))); }),
                 QStringLiteral("Cannot send on COM2 (%1): the device was disconnected; close the "
                                "port and open it again once the device is back")
                     .arg(name()));
        QVERIFY(log.onlyOnCommRaised());
    }
};

QTEST_GUILESS_MAIN(TestReconnect)
#include "tst_reconnect.moc"
