// SPDX-License-Identifier: GPL-3.0-or-later
#include "MSCommLib_TLB.h"
#include "RecordingControl.h"
#include "toolkit/Form.h"

#include "automation/Error.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using automation::SafeArray;
using automation::Variant;

namespace {

// One use of the wrapper; gives the value read as RecordingControl describes it, or nothing
// for a write.
using Call = QString (*)(TMSComm &);

// A form with a handler for the control's event.
class CommForm : public toolkit::Form {
    Q_OBJECT

public:
    // The object names and the handler's name in the OnComm property are set before
    // bindHandlers(), which needs them to tie the control's event to the slot below.
    CommForm()
    {
        setObjectName("Form1");
        Comm1 = new TMSComm(this);
        Comm1->setObjectName("Comm1");
        Comm1->setProperty("OnComm", QStringLiteral("Comm1Comm"));
        bindHandlers();
    }

    TMSComm *Comm1 = nullptr;
    QStringList m_calls;

public slots:
    // Keeps the sender's name, so a test sees both that the handler ran and which control it was
    // given.
    void Comm1Comm(QObject *Sender) { m_calls.append(Sender->objectName()); }
};

} // namespace

// The function pointer type must be known to the meta-type system before it can be a column.
Q_DECLARE_METATYPE(Call)
Q_DECLARE_METATYPE(automation::Variant)

class TestMSComm : public QObject {
    Q_OBJECT

private slots:
    // The recording control takes the place of the real one under the same class id, so each
    // TMSComm built here gets it and no serial device is touched.
    void initTestCase() { RecordingControl::install(serial::commControlClassId); }
    void cleanupTestCase() { RecordingControl::uninstall(serial::commControlClassId); }

    void classIdIsTheControlsOwn()
    {
        QCOMPARE(serial::commControlClassId, QUuid("{648A5600-2C6E-101B-82B6-000000000014}"));
    }

    // Each row gives the property's id, a value to put in the control beforehand, the use of the
    // wrapper, the one log entry it must leave, the value read as text, and what the control must
    // hold afterwards.
    void eachAccessorIsOneCall_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<Variant>("preset");
        QTest::addColumn<Call>("call");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("result");
        QTest::addColumn<Variant>("stored");

        const Variant none;
        const auto i16 = [](qint16 v) { return Variant::fromInt16(v); };
        SafeArray bytes(2);
        {
            // Element 1 is not written and keeps its zero fill, so the three bytes are 41 00 42.
            // The scope gives the lock back before the rows copy the array.
            automation::SafeArrayLock lock(bytes);
            lock.data()[0] = 0x41;
            lock.data()[2] = 0x42;
        }

        // The unary plus turns the lambda into a plain function pointer, so that the type streamed
        // into the row is the column's Call.
        QTest::newRow("read CommPort")
            << 4 << i16(3) << +[](TMSComm &c) { return QString::number(c.CommPort()); }
            << "get CommPort"
            << "3" << i16(3);
        QTest::newRow("write CommPort")
            << 4 << none << +[](TMSComm &c) { c.setCommPort(2); return QString(); }
            << "put CommPort=2" << "" << i16(2);
        QTest::newRow("read InBufferSize")
            << 11 << i16(1024) << +[](TMSComm &c) { return QString::number(c.InBufferSize()); }
            << "get InBufferSize"
            << "1024" << i16(1024);
        QTest::newRow("write InBufferSize")
            << 11 << none << +[](TMSComm &c) { c.setInBufferSize(4096); return QString(); }
            << "put InBufferSize=4096" << "" << i16(4096);
        QTest::newRow("read InBufferCount")
            << 12 << i16(17) << +[](TMSComm &c) { return QString::number(c.InBufferCount()); }
            << "get InBufferCount"
            << "17" << i16(17);
        // Starts from 17 so that the write of 0 is a visible change.
        QTest::newRow("write InBufferCount")
            << 12 << i16(17) << +[](TMSComm &c) { c.setInBufferCount(0); return QString(); }
            << "put InBufferCount=0" << "" << i16(0);
        QTest::newRow("read InputLen")
            << 14 << i16(20) << +[](TMSComm &c) { return QString::number(c.InputLen()); }
            << "get InputLen"
            << "20" << i16(20);
        QTest::newRow("write InputLen")
            << 14 << none << +[](TMSComm &c) { c.setInputLen(0); return QString(); }
            << "put InputLen=0" << "" << i16(0);
        QTest::newRow("read OutBufferSize")
            << 17 << i16(512) << +[](TMSComm &c) { return QString::number(c.OutBufferSize()); }
            << "get OutBufferSize"
            << "512" << i16(512);
        QTest::newRow("write OutBufferSize")
            << 17 << none << +[](TMSComm &c) { c.setOutBufferSize(2048); return QString(); }
            << "put OutBufferSize=2048" << "" << i16(2048);
        QTest::newRow("read RThreshold")
            << 21 << i16(1) << +[](TMSComm &c) { return QString::number(c.RThreshold()); }
            << "get RThreshold"
            << "1" << i16(1);
        // A negative value must pass through with its sign, neither refused nor clipped by the
        // wrapper.
        QTest::newRow("write RThreshold, negative")
            << 21 << none << +[](TMSComm &c) { c.setRThreshold(-1); return QString(); }
            << "put RThreshold=-1" << "" << i16(-1);
        QTest::newRow("read CommEvent")
            << 27 << i16(2) << +[](TMSComm &c) { return QString::number(c.CommEvent()); }
            << "get CommEvent"
            << "2" << i16(2);

        // Shared by the rows that read PortOpen; it captures nothing, so the plus sign can make a
        // function pointer of it as well.
        const auto openText = [](TMSComm &c) { return QString(c.PortOpen() ? "true" : "false"); };
        QTest::newRow("write PortOpen true")
            << 20 << none << +[](TMSComm &c) { c.setPortOpen(true); return QString(); }
            << "put PortOpen=true" << "" << Variant::fromRawBool(-1);
        // The port starts as open, so a write that did nothing would leave true behind and fail
        // the row.
        QTest::newRow("write PortOpen false")
            << 20 << Variant::fromBool(true)
            << +[](TMSComm &c) { c.setPortOpen(false); return QString(); }
            << "put PortOpen=false" << "" << Variant::fromRawBool(0);
        QTest::newRow("read PortOpen stored -1")
            << 20 << Variant::fromRawBool(-1) << +openText << "get PortOpen"
            << "true" << Variant::fromRawBool(-1);
        QTest::newRow("read PortOpen stored 1")
            << 20 << Variant::fromRawBool(1) << +openText << "get PortOpen"
            << "true" << Variant::fromRawBool(1);
        // Only the high byte is set here. A wrapper that cut the value down to eight bits would
        // see 0 and report a closed port.
        QTest::newRow("read PortOpen stored 0x100")
            << 20 << Variant::fromRawBool(0x100) << +openText << "get PortOpen"
            << "true" << Variant::fromRawBool(0x100);
        QTest::newRow("read PortOpen stored 0")
            << 20 << Variant::fromRawBool(0) << +openText << "get PortOpen"
            << "false" << Variant::fromRawBool(0);
        // The control may answer with an integer instead of a boolean; 2 still reads as open, and
        // the stored value keeps its type.
        QTest::newRow("read PortOpen as integer") << 20 << i16(2) << +openText << "get PortOpen"
                                                  << "true" << i16(2);

        QTest::newRow("write Settings")
            << 23 << none << +[](TMSComm &c) { c.setSettings("9600,n,8,1"); return QString(); }
            << "put Settings=\"9600,n,8,1\"" << "" << Variant(QStringLiteral("9600,n,8,1"));
        QTest::newRow("read Settings") << 23 << Variant(QStringLiteral("19200,e,7,2"))
                                       << +[](TMSComm &c) { return c.Settings(); } << "get Settings"
                                       << "19200,e,7,2" << Variant(QStringLiteral("19200,e,7,2"));

        // The spaces round the text must reach the control, as the wrapper does no trimming.
        QTest::newRow("write OutData text")
            << 25 << none
            << +[](TMSComm &c) { c.setOutData(Variant(QStringLiteral(" hi "))); return QString(); }
            << "put OutData=\" hi \"" << "" << Variant(QStringLiteral(" hi "));
        QTest::newRow("write OutData bytes")
            << 25 << none
            << +[](TMSComm &c) {
                   // An upper bound of 2 makes three elements, the middle one zero, so the bytes
                   // match the array prepared above.
                   SafeArray block(2);
                   automation::SafeArrayLock lock(block);
                   lock.data()[0] = 0x41;
                   lock.data()[2] = 0x42;
                   // The block is still locked when it is copied into the Variant; the lock stays
                   // with the original.
                   c.setOutData(Variant(block));
                   return QString();
               }
            << "put OutData=[41 00 42]" << "" << Variant(bytes);
        // A number is passed on as a number: the log shows 65 without quotes, not the character
        // with that code.
        QTest::newRow("write OutData number")
            << 25 << none
            << +[](TMSComm &c) { c.setOutData(Variant::fromInt16(65)); return QString(); }
            << "put OutData=65" << "" << i16(65);

        // The value can be text, bytes or nothing, so it is compared through its description,
        // which shows the kind as well: quotes for text, brackets for bytes.
        const auto inData = [](TMSComm &c) { return RecordingControl::describe(c.InData()); };
        QTest::newRow("read InData text")
            << 26 << Variant(QStringLiteral("OK\r\n")) << +inData << "get InData"
            << "\"OK\r\n\"" << Variant(QStringLiteral("OK\r\n"));
        QTest::newRow("read InData bytes") << 26 << Variant(bytes) << +inData << "get InData"
                                           << "[41 00 42]" << Variant(bytes);
        // With nothing stored, the read gives an empty Variant and not empty text, which would be
        // described as a pair of quotes.
        QTest::newRow("read InData empty") << 26 << none << +inData << "get InData"
                                           << "<empty>" << none;
    }

    void eachAccessorIsOneCall()
    {
        QFETCH(int, id);
        QFETCH(Variant, preset);
        QFETCH(Call, call);
        QFETCH(QString, entry);
        QFETCH(QString, result);
        QFETCH(Variant, stored);

        TMSComm comm;
        // Fetched after the wrapper is built, because building a TMSComm is what creates its
        // control.
        RecordingControl *control = RecordingControl::last();
        QVERIFY(control);
        // An empty preset means that the control is left as it was made, with no value under this
        // id.
        if (!preset.isEmpty())
            control->preset(id, preset);

        QCOMPARE(call(comm), result);
        // A list of exactly one entry: an extra get or put by the wrapper would fail here. It is
        // compared before the test's own get() below, which goes straight to the control.
        QCOMPARE(control->log(), QStringList{entry});
        QCOMPARE(control->get(id), stored);
    }

    void failingCallReachesTheCaller()
    {
        TMSComm comm;
        // The control refuses this one call with the given text, which must come through the
        // wrapper unchanged.
        RecordingControl::last()->refuse("put PortOpen", "COM2: /dev/ttyS1 is busy");
        try {
            comm.setPortOpen(true);
            // Reached only if setPortOpen() returned as though the port had opened.
            QFAIL("the refusal was swallowed");
        } catch (const automation::Error &e) {
            QCOMPARE(e.text(), QStringLiteral("COM2: /dev/ttyS1 is busy"));
        }
    }

    void broughtUpOnceOnFirstUse_data()
    {
        QTest::addColumn<QVariant>("oleData");
        QTest::addColumn<QByteArray>("savedState");
        QTest::newRow("fresh") << QVariant() << QByteArray();
        // The property holds the state as hexadecimal digits, while the control must be given the
        // 12 bytes they stand for.
        QTest::newRow("saved state") << QVariant("2143341208000000ed030000")
                                     << QByteArray::fromHex("2143341208000000ed030000");
    }

    void broughtUpOnceOnFirstUse()
    {
        QFETCH(QVariant, oleData);
        QFETCH(QByteArray, savedState);
        TMSComm comm;
        // In the fresh row the property is not set at all, and the control then has no saved
        // state.
        if (oleData.isValid())
            comm.setProperty("OleData", oleData);
        RecordingControl *control = RecordingControl::last();
        // Neither construction nor the setting of OleData brings the control up; the first call
        // does.
        QVERIFY(!control->broughtUp());

        comm.setCommPort(2);
        QVERIFY(control->broughtUp());
        QCOMPARE(control->savedState(), savedState);

        // Changed after the control is up, so it must have no effect: the state was handed over
        // once, before the first put.
        comm.setProperty("OleData", "ffff");
        comm.CommPort();
        QCOMPARE(control->savedState(), savedState);
        // Bringing the control up leaves no entries of its own in the log.
        QCOMPARE(control->log(), (QStringList{"put CommPort=2", "get CommPort"}));
    }

    void controlEventsEmitOnComm()
    {
        TMSComm comm;
        RecordingControl *control = RecordingControl::last();
        QSignalSpy onComm(&comm, &TMSComm::OnComm);
        control->raise(serial::dispid::OnComm); // not yet up: no sink connected
        QCOMPARE(onComm.count(), 0);

        // The first use connects the sink, and from here on the control's events reach the
        // wrapper.
        comm.setCommPort(2);
        control->raise(serial::dispid::OnComm);
        // An event with another id must not be taken for OnComm, so three raised events give two
        // signals.
        control->raise(2);
        control->raise(serial::dispid::OnComm);
        QCOMPARE(onComm.count(), 2);
    }

    void onCommReachesTheFormsHandler()
    {
        CommForm form;
        // Needed only to bring the control up, as an event raised before that goes nowhere.
        form.Comm1->setCommPort(2);
        RecordingControl::last()->raise(serial::dispid::OnComm);
        QCOMPARE(form.m_calls, QStringList{"Comm1"});
    }

    void unregisteredClassStopsConstruction()
    {
        RecordingControl::uninstall(serial::commControlClassId);
        // Puts the recording control back however the test ends, since a failed check returns
        // early and later tests need the class.
        const auto reinstall =
            qScopeGuard([] { RecordingControl::install(serial::commControlClassId); });
        try {
            // The missing class shows in the constructor, not at the first use, so a TMSComm never
            // exists without a control.
            TMSComm comm;
            QFAIL("a control of an unregistered class was built");
        } catch (const automation::ClassNotRegisteredError &e) {
            QCOMPARE(e.text(), QStringLiteral(
                                   "Class not registered: {648A5600-2C6E-101B-82B6-000000000014}"));
        }
    }

    // Showing a parent normally shows its children too; this one has a place and a size but must
    // stay out of sight.
    void staysHiddenWhenItsParentIsShown()
    {
        QWidget parent;
        parent.resize(200, 100);
        auto *comm = new TMSComm(&parent);
        comm->setGeometry(10, 10, 32, 32);
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent));
        QVERIFY(!comm->isVisible());
        // Showing the form is not a use of the control, so it has not been brought up either.
        QVERIFY(!RecordingControl::last()->broughtUp());
    }
};

QTEST_MAIN(TestMSComm)
#include "tst_mscomm.moc"
