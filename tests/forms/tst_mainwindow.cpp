// SPDX-License-Identifier: GPL-3.0-or-later
#include "FormFixture.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <algorithm>

// Checks the main window against fixed expectations: its own properties, where the controls sit,
// the order of members, children and handlers, and its behaviour under typing, tabbing, resizing
// and received data. Each test builds its own fixture, so no state passes from one to the next.
// Tests that depend on the window being on screen show it first and wait until it is exposed or
// active, because visibility, focus and scroll ranges are not settled before. Received data is
// imitated by presetting properties on the fixture's comm object and then raising its event.
class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    // The test itself never shows the window, so size and position are read as the form set them,
    // before a window manager could adjust them.
    void windowSettings()
    {
        FormFixture f;
        QCOMPARE(f.form->objectName(), QStringLiteral("Form1"));
        QCOMPARE(f.form->windowTitle(), QStringLiteral("Form1"));
        QCOMPARE(f.form->size(), QSize(536, 348));
        QCOMPARE(f.form->pos(), QPoint(192, 107));
        // QFont::family() gives the requested name, not the face that was found for it, so this
        // holds on machines without that font too.
        QCOMPARE(f.form->font().family(), QStringLiteral("MS Sans Serif"));
        QCOMPARE(f.form->font().pointSize(), 8);
        // The log keeps the form's face and size, and shapes its text as Qt does by default.
        QCOMPARE(f.form->Memo1->font().family(), f.form->font().family());
        QCOMPARE(f.form->Memo1->font().pointSize(), 8);
        QCOMPARE(f.form->Memo1->document()->defaultFont().family(), f.form->font().family());
        // The strategy is a set of flags, so one bit is tested and the others are left free.
        QVERIFY(!(f.form->Memo1->font().styleStrategy() & QFont::PreferNoShaping));
    }

    void controlsInPlace_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");
        // Two pixels wider than the classic layout's 65, so that the caption fits in the
        // metric-compatible face; it still ends where the entry box begins.
        QTest::newRow("Label1") << "Label1" << QRect(352, 152, 67, 13) << "Char(max 20)";
        QTest::newRow("Button1") << "Button1" << QRect(400, 24, 75, 25) << "open com2";
        QTest::newRow("Button2") << "Button2" << QRect(400, 72, 75, 25) << "close com2";
        // The bar fills the bottom edge: 329 + 19 = 348, the window's height, over the full width
        // of 536. Memo1 ends at the same 329, so a change to one of these rows usually means a
        // change to the other.
        QTest::newRow("StatusBar1") << "StatusBar1" << QRect(0, 329, 536, 19) << QString();
        QTest::newRow("Memo1") << "Memo1" << QRect(0, 0, 337, 329) << QString();
        QTest::newRow("Button3") << "Button3" << QRect(392, 192, 113, 25) << "send msg with array";
        QTest::newRow("Edit1") << "Edit1" << QRect(419, 150, 102, 19) << QString();
        QTest::newRow("Button4") << "Button4" << QRect(392, 232, 113, 25) << "send msg";
    }
    void controlsInPlace()
    {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        FormFixture f;
        f.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.form.get()));
        // The lookup goes by object name, so a control that exists but lost its name fails here as
        // well. The check after it ends the test before a null pointer is used.
        auto *control = f.form->findChild<QWidget *>(name);
        QVERIFY(control);
        QCOMPARE(control->geometry(), geometry);
        QVERIFY(control->isVisible());
        // Only buttons and labels have their text compared. For the status bar, the log and the
        // entry box both casts give null, and the text column of their rows is not used.
        if (auto *button = qobject_cast<QPushButton *>(control))
            QCOMPARE(button->text(), text);
        if (auto *label = qobject_cast<QLabel *>(control))
            QCOMPARE(label->text(), text);
    }

    // Guards the fixed control sizes against the font actually in use: a substitute face with
    // wider letters would cut a caption without changing any geometry.
    void captionsFitTheirControls()
    {
        FormFixture f;
        f.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.form.get()));
        const QFontMetrics label(f.form->Label1->font());
        // A label has no frame, so its text may fill the whole width. On failure the message names
        // the face really used, from QFontInfo, since that is the likely cause.
        QVERIFY2(label.horizontalAdvance(f.form->Label1->text()) <= f.form->Label1->width(),
                 qPrintable(QFontInfo(f.form->Label1->font()).family()));
        for (QPushButton *button :
             {f.form->Button1, f.form->Button2, f.form->Button3, f.form->Button4}) {
            const QFontMetrics metrics(button->font());
            // Four pixels are held back for the button's edges. A 75-pixel button therefore takes
            // a caption of at most 70 pixels, and a 113-pixel one at most 108.
            QVERIFY2(metrics.horizontalAdvance(button->text()) < button->width() - 4,
                     qPrintable(button->text()));
        }
    }

    // Checks three separate orders: members in memory, child objects, and slots in the
    // meta-object. The casts read each typed member as a plain QWidget pointer without adjusting
    // it, which works only while the QWidget part of a control starts at the control's own
    // address.
    void membersControlsAndHandlersInTheirOrder()
    {
        FormFixture f;
        TForm1 &form = *f.form;
        // Each member is the control of its name, and the members are declared in this order.
        const QList<std::pair<QWidget *const *, QString>> members = {
            {reinterpret_cast<QWidget *const *>(&form.Comm1), "Comm1"},
            {reinterpret_cast<QWidget *const *>(&form.Button1), "Button1"},
            {reinterpret_cast<QWidget *const *>(&form.Button2), "Button2"},
            {reinterpret_cast<QWidget *const *>(&form.StatusBar1), "StatusBar1"},
            {reinterpret_cast<QWidget *const *>(&form.Memo1), "Memo1"},
            {reinterpret_cast<QWidget *const *>(&form.Button3), "Button3"},
            {reinterpret_cast<QWidget *const *>(&form.Edit1), "Edit1"},
            {reinterpret_cast<QWidget *const *>(&form.Label1), "Label1"},
            {reinterpret_cast<QWidget *const *>(&form.Button4), "Button4"},
        };
        // The pairs hold the addresses of the members themselves, not of the controls. Rising
        // addresses show the order of declaration, and the comparison with findChild shows that
        // each member points at the control of its name.
        for (qsizetype i = 0; i < members.size(); ++i) {
            QCOMPARE(*members[i].first, form.findChild<QWidget *>(members[i].second));
            if (i > 0)
                QVERIFY2(quintptr(members[i - 1].first) < quintptr(members[i].first),
                         qPrintable(members[i].second));
        }

        // The controls are created in the order of the window's description.
        QStringList created;
        // children() lists objects as they were added to the parent, so it shows the order of
        // creation. Raising or lowering a child widget moves it in that list and would fail this
        // test too. Children with other names are skipped.
        for (const QObject *child : form.children()) {
            if (std::any_of(members.begin(), members.end(),
                            [child](const auto &m) { return m.second == child->objectName(); }))
                created.append(child->objectName());
        }
        // Label1 comes first here but eighth among the members: the two orders are independent and
        // must be kept separately.
        QCOMPARE(created, QStringList({"Label1", "Comm1", "Button1", "Button2", "StatusBar1",
                                       "Memo1", "Button3", "Edit1", "Button4"}));

        // The handlers are declared in this order.
        QList<int> handlers;
        for (const char *handler :
             {"Button1Click(QObject*)", "Button2Click(QObject*)", "Comm1Comm(QObject*)",
              "Button3Click(QObject*)", "Button4Click(QObject*)"})
            handlers.append(form.metaObject()->indexOfSlot(handler));
        // indexOfSlot() gives -1 for an unknown signature. With the first index at least 0 and the
        // list sorted, no later one can be -1, so these two checks cover all five handlers.
        QVERIFY(handlers.first() >= 0);
        QVERIFY(std::is_sorted(handlers.begin(), handlers.end()));
    }

    void commControlIsHiddenAtRunTime()
    {
        FormFixture f;
        f.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.form.get()));
        QVERIFY(!f.form->Comm1->isVisible());
        QVERIFY(f.comm->broughtUp());
        // The state is compared as hex so that a mismatch prints readably. The two adjacent
        // literals join into one string.
        QCOMPARE(f.comm->savedState().toHex(),
                 QByteArray("2143341208000000ed030000ed03000001568a6400000600000001000004000000020"
                            "000802500000000080000000000000000003f00000001000000"));
    }

    void startsEmptyAndBlank()
    {
        FormFixture f;
        QCOMPARE(f.form->Memo1->toPlainText(), QString());
        QCOMPARE(f.form->Edit1->text(), QString());
        QCOMPARE(f.form->StatusBar1->panelCount(), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(f.panel(i), QString());
        QCOMPARE(f.form->StatusBar1->panelWidths(), QStringLiteral("150,200,50"));
        QVERIFY(f.form->StatusBar1->isSizeGripEnabled());
    }

    void memoWrapsAndIsEditable()
    {
        FormFixture f;
        QCOMPARE(f.form->Memo1->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        // With the policy off the bars are never drawn, but they still exist and keep their range
        // and value, which logFollowsTheEndUnlessTheCaretMoved relies on.
        QCOMPARE(f.form->Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(f.form->Memo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QVERIFY(!f.form->Memo1->isReadOnly());
    }

    // Types the 21 letters a to u as key presses. The box must keep a to t, the first 20, and drop
    // the u.
    void twentyFirstCharacterIsRefused()
    {
        FormFixture f;
        f.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.form.get()));
        f.form->Edit1->setFocus();
        QTest::keyClicks(f.form->Edit1, QStringLiteral("abcdefghijklmnopqrstu"));
        QCOMPARE(f.form->Edit1->text(), QStringLiteral("abcdefghijklmnopqrst"));
    }

    // Tab and Shift+Tab, pressed on the shown window, walk the controls in their tab order and
    // wrap around; the log is one stop among them, not a box that takes the tab as text.
    void tabOrder_data()
    {
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::newRow("Tab") << Qt::KeyboardModifiers(Qt::NoModifier);
        QTest::newRow("Shift+Tab") << Qt::KeyboardModifiers(Qt::ShiftModifier);
    }
    void tabOrder()
    {
        QFETCH(Qt::KeyboardModifiers, modifiers);
        FormFixture f;
        f.form->show();
        // An exposed window is not enough here: QApplication::focusWidget() stays null until the
        // window is active, and the key presses below are sent to that widget.
        QVERIFY(QTest::qWaitForWindowActive(f.form.get()));
        QList<QWidget *> order = {f.form->Button1, f.form->Button2, f.form->Memo1,
                                  f.form->Button3, f.form->Edit1,   f.form->Button4};
        // Shift+Tab walks backwards, so the expected list is turned round and the walk starts at
        // Button4.
        if (modifiers & Qt::ShiftModifier)
            std::reverse(order.begin(), order.end());
        order.first()->setFocus(Qt::OtherFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), order.first());

        QList<QWidget *> visited = {QApplication::focusWidget()};
        // Six presses from the first of six stops give seven visits, and the last must be the
        // first stop again, which proves the wrap.
        for (qsizetype i = 0; i < order.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, modifiers);
            visited.append(QApplication::focusWidget());
        }
        QCOMPARE(visited, order + QList<QWidget *>{order.first()});
        // A tab taken as text would show up here, even if the focus had moved as expected.
        QCOMPARE(f.form->Memo1->toPlainText(), QString());
        QCOMPARE(f.form->Edit1->text(), QString());
    }

    void resizeKeepsControlsAndDocksTheStatusBar_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("larger") << QSize(800, 600);
        // At 300 by 200 several controls lie outside the window, Button1 at x = 400 for one. Their
        // geometry must still not change.
        QTest::newRow("smaller") << QSize(300, 200);
    }
    void resizeKeepsControlsAndDocksTheStatusBar()
    {
        QFETCH(QSize, size);
        FormFixture f;
        f.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.form.get()));
        f.form->resize(size);
        // The window system may apply a resize later, so the size is awaited before any geometry
        // is read.
        QTRY_COMPARE(f.form->size(), size);
        // Every other control stays where the window's description puts it.
        const QList<std::pair<QWidget *, QRect>> kept = {
            {f.form->Label1, QRect(352, 152, 67, 13)}, {f.form->Comm1, QRect(480, 32, 32, 32)},
            {f.form->Button1, QRect(400, 24, 75, 25)}, {f.form->Button2, QRect(400, 72, 75, 25)},
            {f.form->Memo1, QRect(0, 0, 337, 329)},    {f.form->Button3, QRect(392, 192, 113, 25)},
            {f.form->Edit1, QRect(419, 150, 102, 19)}, {f.form->Button4, QRect(392, 232, 113, 25)},
        };
        // QVERIFY2 is used so that a failure names the control and its rectangle; a plain
        // comparison in a loop would not say which entry failed.
        for (const auto &[control, geometry] : kept) {
            const QRect now = control->geometry();
            QVERIFY2(now == geometry, qPrintable(QStringLiteral("%1 at %2,%3 %4x%5")
                                                     .arg(control->objectName())
                                                     .arg(now.x())
                                                     .arg(now.y())
                                                     .arg(now.width())
                                                     .arg(now.height())));
        }
        // Only the status bar follows the window: at 800 by 600 it sits at y = 581 and is 800
        // wide, at 300 by 200 it sits at y = 181 and is 300 wide.
        QCOMPARE(f.form->StatusBar1->geometry(), QRect(0, size.height() - 19, size.width(), 19));
    }

    void logFollowsTheEndUnlessTheCaretMoved()
    {
        FormFixture f;
        f.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.form.get()));
        QScrollBar *bar = f.form->Memo1->verticalScrollBar();
        // The event code is preset once and stays in force for every raise below; only the data
        // changes.
        f.comm->preset(serial::dispid::CommEvent, automation::Variant::fromInt16(2));
        for (int i = 0; i < 100; ++i) {
            f.comm->preset(serial::dispid::InData, automation::Variant(QString::number(i)));
            f.comm->raise(1);
        }
        QTRY_VERIFY(!f.form->Memo1->hasWaitingLines()); // lines in quick succession go in together
        // Without something to scroll, value and maximum would both be 0 and the next check would
        // pass without proving anything.
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());

        // Moving the caret off the end is what stops the following; the view is then brought to
        // the caret, so its value starts at 0.
        f.form->Memo1->moveCursor(QTextCursor::Start);
        f.form->Memo1->ensureCursorVisible();
        QCOMPARE(bar->value(), 0);
        // InData still holds "99" from the loop's last round, so this raise adds a second
        // "Receive>>>99", which the last check looks for.
        f.comm->raise(1);
        QTRY_VERIFY(!f.form->Memo1->hasWaitingLines());
        QCOMPARE(bar->value(), 0);
        QVERIFY(f.form->Memo1->textCursor().atStart());
        QVERIFY(
            f.form->Memo1->toPlainText().endsWith(QStringLiteral("\nReceive>>>99\nReceive>>>99")));
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
