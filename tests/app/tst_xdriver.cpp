// SPDX-License-Identifier: GPL-3.0-or-later
// The X driver clicks the window's controls where the form built into it places them: those
// places are where the built window shows its controls.
#include "Unit1_1.h"
#include "XDriver.h"
#include "serial/control/Registration.h"

#include <QTest>

#include <stdexcept>

class TestXDriver : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { serial::registerCommControl(); }

    void placesAreWhereTheWindowShowsItsControls_data()
    {
        QTest::addColumn<QString>("name");
        for (const char *name : {"Button1", "Button2", "Button3", "Button4", "Edit1", "Memo1"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void placesAreWhereTheWindowShowsItsControls()
    {
        QFETCH(QString, name);
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const auto *control = form.findChild<QWidget *>(name);
        QVERIFY(control);
        const QRect shown(control->mapTo(&form, QPoint()), control->size());
        QCOMPARE(XDriver::placeOf(name), shown);
    }

    void aControlNotInTheFormIsAnError()
    {
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, XDriver::placeOf(QStringLiteral("Button9")));
    }
};

QTEST_MAIN(TestXDriver)
#include "tst_xdriver.moc"
