// SPDX-License-Identifier: GPL-3.0-or-later
#include "automation/ClassRegistry.h"
#include "automation/Error.h"

#include <QTest>

using namespace automation;

namespace {

// Checks that a ClassRegistry builds a control with the factory registered under its class id, and
// throws when there is no factory or the factory gives nothing. NullControl is the least a factory
// can return: it ignores what it is told and answers 7 to every get. Each test has its own
// registry, so no registration carries over to the next.
class NullControl : public Control {
public:
    Variant get(DispId) override { return Variant::fromInt16(7); }
    void put(DispId, const Variant &) override {}
    void load(QByteArrayView) override {}
    void initNew() override {}
    void advise(EventSink) override {}
};

const QUuid someClass("{00000000-1111-2222-3333-444444444444}");

} // namespace

class TestClassRegistry : public QObject {
    Q_OBJECT

private slots:
    void unknownClassIsNotRegistered()
    {
        ClassRegistry registry;
        try {
            registry.create(someClass);
            // Reached only if create() returned; the catch is written out because the text of the
            // exception is checked too.
            QFAIL("no exception");
        } catch (const ClassNotRegisteredError &e) {
            QVERIFY2(e.text().contains("Class not registered"), qPrintable(e.text()));
            QVERIFY2(e.text().contains("{00000000-1111-2222-3333-444444444444}"),
                     qPrintable(e.text()));
        }
    }

    void createsFromTheFactoryUntilUnregistered()
    {
        ClassRegistry registry;
        registry.registerClass(someClass, [] { return std::make_unique<NullControl>(); });
        QVERIFY(registry.isRegistered(someClass));
        // The 7 can only come from NullControl::get(), which shows that the factory's own object
        // was handed out.
        QCOMPARE(registry.create(someClass)->get(1).toInt16(), qint16(7));
        registry.unregisterClass(someClass);
        QVERIFY_THROWS_EXCEPTION(ClassNotRegisteredError, registry.create(someClass));
    }

    void factoryReturningNothingIsAnError()
    {
        ClassRegistry registry;
        registry.registerClass(someClass, [] { return std::unique_ptr<Control>(); });
        // The null pointer must become an Error inside create(), not reach the caller.
        QVERIFY_THROWS_EXCEPTION(Error, registry.create(someClass));
    }
};

QTEST_GUILESS_MAIN(TestClassRegistry)
#include "tst_classregistry.moc"
