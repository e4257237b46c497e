// SPDX-License-Identifier: GPL-3.0-or-later
// Edit1's context menu as a right click in the box opens it: Qt's own entries first, then the
// line end and the escapes, which the send handlers then use.
#include "FormFixture.h"
#include "MessageMenu.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>

#include <memory>

namespace {

// Sends Edit1 the event of a right click, triggers entries of the menu that opens, and checks the
// result in the menu's check marks, in the form's message rules and in the text Button4 then
// sends. The helpers turn actions into comparable text, find an entry by its text and open the
// menu. A menu is closed before the next one is opened, because the opened menu is found as the
// application's active popup.
QStringList texts(const QList<QAction *> &actions)
{
    QStringList shown;
    for (const QAction *action : actions)
        shown << (action->isSeparator() ? QStringLiteral("--") : action->text());
    return shown;
}

// The whole text must match, so "CR" does not find "CR LF". The result is null when nothing
// matches, and callers use it without a check, so the text passed in must be one the menu has.
QAction *entry(const QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

// The box's menu as a right click opens it.
QPointer<QMenu> openMenu(TForm1 &form)
{
    const QPoint at(5, 5);
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, form.Edit1->mapToGlobal(at));
    // sendEvent() returns only after the box has handled the click, so the menu must be opened
    // without blocking; one run with exec() would hold the test here until it closed.
    QCoreApplication::sendEvent(form.Edit1, &click);
    // Null when no popup is open or the popup is not a menu, which callers check first. The
    // QPointer also turns null if the menu is deleted on closing.
    return qobject_cast<QMenu *>(QApplication::activePopupWidget());
}

} // namespace

class TestMessageMenu : public QObject {
    Q_OBJECT

private slots:
    void qtsEntriesComeFirst()
    {
        FormFixture f;
        f.form->show();
        // Qt's standard menu is the reference, so the expected entries follow whatever Qt offers
        // here. The caller owns the menu it returns, hence the unique_ptr.
        const std::unique_ptr<QMenu> standard(f.form->Edit1->createStandardContextMenu());
        QPointer<QMenu> menu = openMenu(*f.form);
        QVERIFY(menu);
        // A failed check returns from the test at once, so the guard closes the popup on every way
        // out. The pointer is tested because the menu may be gone by then.
        const auto closing = qScopeGuard([&menu] {
            if (menu)
                menu->close();
        });
        const QStringList own = texts(standard->actions());
        QVERIFY(!own.isEmpty());
        const QStringList ours{QStringLiteral("--"), MessageMenu::lineEndText,
                               MessageMenu::escapesText};
        QCOMPARE(texts(menu->actions()), own + ours);

        // None is chosen and escapes are off until the user says otherwise.
        QMenu *ends = entry(menu, MessageMenu::lineEndText)->menu();
        QVERIFY(ends);
        QCOMPARE(texts(ends->actions()), QStringList({"None", "CR", "LF", "CR LF"}));
        // One condition covers all four entries: "None" must be checked and the other three must
        // not.
        for (const QAction *action : ends->actions())
            QVERIFY(action->isCheckable() && action->isChecked() == (action->text() == "None"));
        QVERIFY(entry(menu, MessageMenu::escapesText)->isCheckable());
        QVERIFY(!entry(menu, MessageMenu::escapesText)->isChecked());
    }

    // Each choice goes into the rules the handlers read, and the menu opened next shows it;
    // the send that follows uses it.
    void choicesReachTheSends_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<exchange::LineEnd>("lineEnd");
        QTest::addColumn<QString>("outData");
        // The expected value is written as the comm log shows it, with quotes round the string and
        // the line end inside them.
        QTest::newRow("None") << "None" << exchange::LineEnd::None << "\"AT\"";
        QTest::newRow("CR") << "CR" << exchange::LineEnd::Cr << "\"AT\r\"";
        QTest::newRow("LF") << "LF" << exchange::LineEnd::Lf << "\"AT\n\"";
        QTest::newRow("CR LF") << "CR LF" << exchange::LineEnd::CrLf << "\"AT\r\n\"";
    }
    void choicesReachTheSends()
    {
        QFETCH(QString, choice);
        QFETCH(exchange::LineEnd, lineEnd);
        QFETCH(QString, outData);
        FormFixture f;
        f.form->show();
        // Another line end first, so that choosing None is seen too.
        f.form->setMessageRules({exchange::LineEnd::Lf, false});
        QPointer<QMenu> menu = openMenu(*f.form);
        QVERIFY(menu);
        entry(entry(menu, MessageMenu::lineEndText)->menu(), choice)->trigger();
        menu->close();
        QCOMPARE(f.form->messageRules().lineEnd, lineEnd);
        QVERIFY(!f.form->messageRules().escapes);

        // The first menu shows only that the choice was stored; a newly opened one shows that the
        // check marks are set from the stored rules.
        menu = openMenu(*f.form);
        QVERIFY(menu);
        QMenu *ends = entry(menu, MessageMenu::lineEndText)->menu();
        for (const QAction *action : ends->actions())
            QCOMPARE(action->isChecked(), action->text() == choice);
        menu->close();

        f.comm->preset(serial::dispid::PortOpen, automation::Variant::fromBool(true));
        // The blanks must go before the line end is added: with CR the log shows "AT\r", with no
        // blank on either side.
        f.form->Edit1->setText(QStringLiteral(" AT "));
        f.form->Button4->click();
        QCOMPARE(f.comm->log().last(), "put OutData=" + outData);
    }

    void readEscapesTurnsOnAndOff()
    {
        FormFixture f;
        f.form->show();
        f.comm->preset(serial::dispid::PortOpen, automation::Variant::fromBool(true));
        // The box holds the five characters a\x42. With escapes read, \x42 is the one character B,
        // so "aB" is sent; otherwise the text goes out as typed.
        f.form->Edit1->setText(QStringLiteral("a\\x42"));
        // The order matters: escapes start off, so the first round turns them on and the second
        // off. Each round expects the mark to show the opposite before it triggers the entry.
        for (const bool on : {true, false}) {
            QPointer<QMenu> menu = openMenu(*f.form);
            QVERIFY(menu);
            QCOMPARE(entry(menu, MessageMenu::escapesText)->isChecked(), !on);
            entry(menu, MessageMenu::escapesText)->trigger();
            menu->close();
            QCOMPARE(f.form->messageRules().escapes, on);
            f.form->Button4->click();
            QCOMPARE(f.comm->log().last(), on ? QStringLiteral("put OutData=\"aB\"")
                                              : QStringLiteral("put OutData=\"a\\x42\""));
        }
        // Switching escapes twice must leave the other rule, the line end, untouched.
        QCOMPARE(f.form->messageRules().lineEnd, exchange::LineEnd::None);
    }
};

QTEST_MAIN(TestMessageMenu)
#include "tst_messagemenu.moc"
