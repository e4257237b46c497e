// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/StatusBar.h"

#include "automation/Error.h"

#include <QLabel>
#include <QTest>

using toolkit::StatusBar;

// Checks the status bar from outside, through its text interface and the labels it creates. A
// width list such as "150,200,50" makes one panel per field, and a list with a bad field is
// refused as a whole. Geometry is read only after the window is exposed, when the layout has been
// applied.
class TestStatusBar : public QObject {
    Q_OBJECT

    static QList<QLabel *> panels(const StatusBar &bar)
    {
        // Only direct children count as panels. The width test also relies on their order in the
        // list being the order from left to right.
        return bar.findChildren<QLabel *>(Qt::FindDirectChildrenOnly);
    }

private slots:
    void panelsTakeTheListedWidths_data()
    {
        QTest::addColumn<QString>("widths");
        QTest::addColumn<QList<int>>("expected");
        QTest::newRow("three") << "150,200,50" << QList<int>{150, 200, 50};
        QTest::newRow("blanks around") << " 80 , 40 " << QList<int>{80, 40};
        QTest::newRow("one") << "64" << QList<int>{64};
        // A width of zero still makes a panel, while the empty list below makes none.
        QTest::newRow("zero width") << "0,30" << QList<int>{0, 30};
        QTest::newRow("none") << "" << QList<int>{};
    }

    void panelsTakeTheListedWidths()
    {
        QFETCH(QString, widths);
        QFETCH(QList<int>, expected);
        QWidget window;
        window.resize(600, 40);
        auto *bar = new StatusBar(&window);
        // Five panels come first, more than any row lists, so a panel left over from the old list
        // would show in the count.
        bar->setProperty("PanelWidths", QStringLiteral("10,10,10,10,10"));
        bar->setProperty("PanelWidths", widths); // replaces the earlier panels
        // The widest row needs 150 + 200 + 50 = 400 pixels, so a bar of 600 has no reason to
        // squeeze a panel.
        bar->setGeometry(0, 10, 600, 30);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QCOMPARE(bar->panelCount(), expected.size());
        const QList<QLabel *> labels = panels(*bar);
        QCOMPARE(labels.size(), expected.size());
        QList<int> shown;
        // Holds the last pixel column taken so far; -1 lets the first panel start at 0. A panel at
        // 0 with width 150 sets it to 149, so the next may start at 150 at the earliest. A panel
        // of width 0 takes no column.
        int right = -1;
        for (const QLabel *label : labels) {
            shown.append(label->width());
            QVERIFY2(label->x() > right, "panels overlap or are out of order");
            right = label->x() + label->width() - 1;
        }
        QCOMPARE(shown, expected);
        QStringList asText;
        for (const int width : expected)
            asText.append(QString::number(width));
        // The list reads back in plain form: " 80 , 40 " comes back as "80,40".
        QCOMPARE(bar->panelWidths(), asText.join(','));
        QVERIFY(bar->isSizeGripEnabled());
    }

    void badWidthListIsRefused_data()
    {
        QTest::addColumn<QString>("widths");
        // The field the error has to quote, exactly as it stands in the list. For "150," that is
        // the empty text after the comma.
        QTest::addColumn<QString>("field");
        QTest::newRow("empty field") << "150,,50"
                                     << "";
        QTest::newRow("word") << "150,wide"
                              << "wide";
        QTest::newRow("negative") << "-5"
                                  << "-5";
        QTest::newRow("fraction") << "12.5,3"
                                  << "12.5";
        QTest::newRow("trailing comma") << "150,"
                                        << "";
    }

    void badWidthListIsRefused()
    {
        QFETCH(QString, widths);
        QFETCH(QString, field);
        StatusBar bar;
        bar.setObjectName("StatusBar1");
        // Gives the bar a state to lose. Had the refused list rebuilt the panels, the text in
        // panel 1 would be gone or the widths would differ.
        bar.setPanelWidths("30,40");
        bar.setPanelText(1, "kept");
        try {
            bar.setPanelWidths(widths);
            QFAIL("the list was accepted");
        } catch (const automation::Error &e) {
            QVERIFY2(e.text().startsWith("StatusBar1: "), qPrintable(e.text()));
            QVERIFY2(e.text().contains('"' + widths + '"'), qPrintable(e.text()));
            // The blanks around the quotes are part of the match, so an empty field must appear as
            // a bare pair of quotes between blanks.
            QVERIFY2(e.text().contains(" \"" + field + "\" "), qPrintable(e.text()));
        }
        QCOMPARE(bar.panelWidths(), QStringLiteral("30,40"));
        QCOMPARE(bar.panelText(1), QStringLiteral("kept"));
    }

    void panelsStartBlankAndKeepTextsExactly_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("blanks both sides") << "  COM2:open  ";
        QTest::newRow("markup stays text") << "<b>COM2</b> &amp; more";
        QTest::newRow("empty") << "";
        QTest::newRow("longer than the panel")
            << "a very long status text that cannot possibly fit into sixty pixels";
    }

    void panelsStartBlankAndKeepTextsExactly()
    {
        QFETCH(QString, text);
        QWidget window;
        window.resize(400, 30);
        auto *bar = new StatusBar(&window);
        bar->setPanelWidths("60,200,50");
        bar->setGeometry(0, 0, 400, 30);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        for (int i = 0; i < bar->panelCount(); ++i)
            QCOMPARE(bar->panelText(i), QString());

        // The same label pointers are used again after the text is set, so setPanelText() has to
        // change a label in place and not replace it.
        const QList<QLabel *> labels = panels(*bar);
        QList<QRect> before;
        for (const QLabel *label : labels)
            before.append(label->geometry());

        bar->setPanelText(0, text);
        QCOMPARE(bar->panelText(0), text);
        QCOMPARE(bar->panelText(1), QString());
        // QLabel guesses the format by default and would show "<b>COM2</b>" as bold text without
        // its tags.
        QCOMPARE(labels[0]->textFormat(), Qt::PlainText);
        // A new text may only post a request for a new layout. Without handling it here, the
        // geometry would be compared before anything could have moved.
        QCoreApplication::processEvents();
        QList<QRect> after;
        for (const QLabel *label : labels)
            after.append(label->geometry());
        QCOMPARE(after, before);
    }

    void panelOutOfRangeIsRefused_data()
    {
        QTest::addColumn<QString>("widths");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("error");
        QTest::newRow("one past") << "150,200,50" << 3
                                  << "StatusBar1: there is no panel 3, its panels are 0 to 2";
        QTest::newRow("negative") << "150,200,50" << -1
                                  << "StatusBar1: there is no panel -1, its panels are 0 to 2";
        // Without panels there is no range to name, so the message has a wording of its own.
        QTest::newRow("no panels")
            << "" << 0 << "StatusBar1: there is no panel 0, it has no panels";
    }

    void panelOutOfRangeIsRefused()
    {
        QFETCH(QString, widths);
        QFETCH(int, index);
        QFETCH(QString, error);
        StatusBar bar;
        bar.setObjectName("StatusBar1");
        bar.setPanelWidths(widths);
        // Writing and reading are tried separately, so each must refuse the index by itself and
        // with the same text.
        try {
            bar.setPanelText(index, "x");
            QFAIL("setPanelText accepted the index");
        } catch (const automation::Error &e) {
            QCOMPARE(e.text(), error);
        }
        try {
            bar.panelText(index);
            QFAIL("panelText accepted the index");
        } catch (const automation::Error &e) {
            QCOMPARE(e.text(), error);
        }
    }
};

// Creates the application object before the tests run, which the widgets need.
QTEST_MAIN(TestStatusBar)
#include "tst_statusbar.moc"
