// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/Application.h"
#include "toolkit/OleControl.h"

#include "automation/ClassRegistry.h"
#include "automation/Error.h"

#include <QTest>

using automation::Control;
using automation::DispId;
using automation::Variant;

namespace {

// The first two ids get a fake control in initTestCase(). The third is left unregistered, so
// building a host with it has to fail.
const QUuid visibleClass("{0e1c7a10-5b7e-4f43-9d55-2a8a61c0a001}");
const QUuid invisibleClass("{0e1c7a10-5b7e-4f43-9d55-2a8a61c0a002}");
const QUuid unknownClass("{0e1c7a10-5b7e-4f43-9d55-2a8a61c0a0ff}");

QStringList g_log; // what the fake controls were asked to do, in order
// Not an owner. The constructor of each fake stores itself here and the destructor clears it
// again, so newestControl() yields null once the newest fake is gone.
Control *g_newest = nullptr;

// Stands in for a real control and writes the calls that matter to g_log. Tests compare the whole
// log, so a missing, repeated or misplaced call shows up as a difference.
class FakeControl : public Control {
public:
    explicit FakeControl(bool invisible) : m_invisible(invisible) { g_newest = this; }
    ~FakeControl() override
    {
        g_log.append("destroyed");
        // An older fake may die after a newer one was made, and must then leave the pointer to the
        // newer one alone.
        if (g_newest == this)
            g_newest = nullptr;
    }

    Variant get(DispId) override { return {}; }
    void put(DispId, const Variant &) override {}
    void load(QByteArrayView savedState) override
    {
        // toHex() gives lowercase digits without separators, so saved text "0a1B ff" is logged as
        // "load 0a1bff".
        g_log.append("load " + QString::fromLatin1(savedState.toByteArray().toHex()));
    }
    void initNew() override { g_log.append("initNew"); }
    void advise(EventSink sink) override
    {
        // An empty sink means disconnecting. The log line comes first because sink can't be relied
        // on once it has been moved from.
        g_log.append(sink ? "advise" : "unadvise");
        m_sink = std::move(sink);
    }
    bool invisibleAtRuntime() const override { return m_invisible; }

    void raise(DispId event)
    {
        // Without a sink the event is dropped, not kept for later.
        if (m_sink)
            m_sink(event);
    }

private:
    bool m_invisible;
    EventSink m_sink;
};

FakeControl *newestControl()
{
    // The cast holds because g_newest is assigned only by the FakeControl constructor, apart from
    // being reset to null.
    return static_cast<FakeControl *>(g_newest);
}

class Host : public toolkit::OleControl {
public:
    Host(const QUuid &classId, QWidget *parent) : OleControl(classId, parent)
    {
        // Error texts are expected to start with this name. It is set after the base constructor
        // has run, so an error thrown from there can't carry it.
        setObjectName("Host1");
    }

    QList<DispId> m_events;

protected:
    void onControlEvent(DispId event) override { m_events.append(event); }
};

} // namespace

// Checks how a host brings its control up. The control exists from construction on, but gets its
// state and its event sink only at the first control() call or, for a visible control, when the
// host is shown. Registration happens once for all tests, while the log starts empty for each.
class TestOleControl : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        auto &registry = automation::ClassRegistry::instance();
        registry.registerClass(visibleClass, [] { return std::make_unique<FakeControl>(false); });
        registry.registerClass(invisibleClass, [] { return std::make_unique<FakeControl>(true); });
    }

    // Qt Test calls this before each test function and each data row, which also drops the entries
    // left by hosts destroyed at the end of the previous one.
    void init() { g_log.clear(); }

    void unregisteredClassStopsConstruction()
    {
        QWidget parent;
        QVERIFY_THROWS_EXCEPTION(automation::ClassNotRegisteredError, Host{unknownClass, &parent});
        // A host that fails in its constructor must not stay behind as a child of the parent.
        QVERIFY(parent.findChildren<QWidget *>().isEmpty());
    }

    void bringsUpFromTheSavedStateOnFirstUse_data()
    {
        QTest::addColumn<QVariant>("oleData");
        QTest::addColumn<QStringList>("bringUp");
        QTest::newRow("no property") << QVariant() << QStringList{"initNew", "advise"};
        // Empty text counts as no saved state: initNew is expected, not a load of zero bytes.
        QTest::newRow("empty text") << QVariant("") << QStringList{"initNew", "advise"};
        QTest::newRow("hex text") << QVariant("0a1B ff") << QStringList{"load 0a1bff", "advise"};
        QTest::newRow("hex across lines")
            << QVariant("01 02\n03") << QStringList{"load 010203", "advise"};
        // The byte array holds hex digits as well, not raw data: the four characters "c0de" load
        // as two bytes.
        QTest::newRow("hex bytes")
            << QVariant(QByteArray("c0de")) << QStringList{"load c0de", "advise"};
    }

    void bringsUpFromTheSavedStateOnFirstUse()
    {
        QFETCH(QVariant, oleData);
        QFETCH(QStringList, bringUp);
        Host host(invisibleClass, nullptr);
        if (oleData.isValid())
            host.setProperty("OleData", oleData);
        QCOMPARE(g_log, QStringList{});
        host.control();
        QCOMPARE(g_log, bringUp);
        // The state is read once. Changing the property after the bring-up must cause neither a
        // second load nor a second advise.
        host.setProperty("OleData", "ffff");
        host.control();
        QCOMPARE(g_log, bringUp);
    }

    void badSavedStateIsAnErrorOnEveryUse_data()
    {
        QTest::addColumn<QString>("oleData");
        QTest::newRow("not hex") << "0g";
        QTest::newRow("odd digit count") << "abc";
        // The escape takes exactly four hex digits, so this is two characters, a non-ASCII letter
        // and "1". The count is even, so the digit count can't be what gets it refused.
        QTest::newRow("outside ASCII") << "\u00c41";
    }

    void badSavedStateIsAnErrorOnEveryUse()
    {
        QFETCH(QString, oleData);
        Host host(invisibleClass, nullptr);
        host.setProperty("OleData", oleData);
        // The second round shows that a failed bring-up isn't remembered as done: control() has to
        // throw again instead of handing out a control without its state.
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                host.control();
                QFAIL("a bad saved state was accepted");
            } catch (const automation::Error &e) {
                QVERIFY2(e.text().startsWith("Host1: "), qPrintable(e.text()));
                QVERIFY2(e.text().contains("OleData"), qPrintable(e.text()));
            }
        }
        // Bad state must not fall back to initNew, and no sink may be connected.
        QCOMPARE(g_log, QStringList{});
    }

    void visibleControlIsBroughtUpWhenShown()
    {
        QWidget parent;
        auto *host = new Host(visibleClass, &parent);
        host->setProperty("OleData", "0102");
        QCOMPARE(g_log, QStringList{});
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent));
        QVERIFY(host->isVisible());
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(g_log, (QStringList{"load 0102", "advise"}));
        host->control();
        QCOMPARE(g_log, (QStringList{"load 0102", "advise"}));
    }

    void bringUpFailingWhenShownIsReported()
    {
        QStringList reports;
        toolkit::Application::setErrorReporter(
            [&reports](const QString &, const QString &text) { reports.append(text); });
        QWidget parent;
        auto *host = new Host(visibleClass, &parent);
        host->setProperty("OleData", "zz");
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent));
        // The reporter refers to the local list, so it is removed before the comparisons, which
        // leave the function when they fail.
        toolkit::Application::setErrorReporter({});
        QCOMPARE(reports.size(), 1);
        QVERIFY2(reports[0].startsWith("Host1: ") && reports[0].contains("OleData"),
                 qPrintable(reports[0]));
    }

    void invisibleControlStaysHiddenAndIdle()
    {
        QWidget parent;
        auto *host = new Host(invisibleClass, &parent);
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent));
        // Showing a parent normally shows its children too, so the host has to stay hidden by its
        // own doing.
        QVERIFY(!host->isVisible());
        QCOMPARE(g_log, QStringList{});
        host->control();
        QCOMPARE(g_log, (QStringList{"initNew", "advise"}));
    }

    void eventsReachTheHostOnceBroughtUp()
    {
        Host host(invisibleClass, nullptr);
        FakeControl *control = newestControl();
        QVERIFY(control);
        control->raise(7); // nobody listens before the control is up
        host.control();
        control->raise(1);
        control->raise(2);
        QCOMPARE(host.m_events, (QList<DispId>{1, 2}));
    }

    void destructionDisconnectsBeforeDestroyingTheControl()
    {
        auto host = std::make_unique<Host>(invisibleClass, nullptr);
        host->control();
        g_log.clear();
        // The sink leads into the host, so it has to be taken back while the control still exists.
        host.reset();
        QCOMPARE(g_log, (QStringList{"unadvise", "destroyed"}));
    }
};

// Written out instead of using a QTEST macro because the tests need a toolkit::Application, which
// must exist before any widget is made.
int main(int argc, char **argv)
{
    toolkit::Application app(argc, argv);
    TestOleControl test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_olecontrol.moc"
