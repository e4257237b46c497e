// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/Edit.h"

#include <QTest>

using toolkit::Edit;

// Drives the history of toolkit::Edit as a user would, with key events sent to a box that is never
// shown. remember() fills the history, Up and Down walk through it, and the text left in the box
// is what gets compared. Each test or row makes its own Edit, so no history carries over.
class TestEdit : public QObject {
    Q_OBJECT

private slots:
    // `keys`: U for Up, D for Down, R for remembering what the box holds (the box then holds
    // "typed"), and any other character typed as it is.
    void upAndDownStepThroughTheHistory_data()
    {
        QTest::addColumn<QStringList>("remembered");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("expected");
        const QStringList three{"one", "two", "three"}; // "three" is the newest
        QTest::newRow("no history: Up keeps the text") << QStringList{} << "abU"
                                                       << "ab";
        QTest::newRow("Up: the newest") << three << "U"
                                        << "three";
        QTest::newRow("Up Up: the one before") << three << "UU"
                                               << "two";
        // Five presses on three texts give "three", "two", "one", and then "one" twice more: the
        // walk does not wrap round.
        QTest::newRow("Up at the oldest stays") << three << "UUUUU"
                                                << "one";
        QTest::newRow("Down goes back") << three << "UUUD"
                                        << "two";
        // The first Up has to keep the unsent "xy". The keys give "three", "two", "three", and the
        // second Down steps past the newest and brings "xy" back.
        QTest::newRow("Down past the newest: the typed text") << three << "xyUUDD"
                                                              << "xy";
        QTest::newRow("Down with nothing recalled keeps the text") << three << "xyD"
                                                                   << "xy";
        // Using a text must end the walk. The keys reach "two", make it "twox", and then "typed"
        // is remembered; the next Up starts again from the newest.
        QTest::newRow("a text used: the next Up starts at it") << three << "UUxRU"
                                                               << "typed";
        QTest::newRow("a text used: the one before it next") << three << "UUxRUU"
                                                             << "three";
        // With "b" stored twice, the second Up would show "b" again instead of "a".
        QTest::newRow("used twice in a row: kept once") << QStringList{"a", "b", "b"} << "UU"
                                                        << "a";
    }

    void upAndDownStepThroughTheHistory()
    {
        QFETCH(QStringList, remembered);
        QFETCH(QString, keys);
        QFETCH(QString, expected);
        Edit edit;
        // Longer than any text in the rows, so the limit cuts nothing here.
        edit.setMaxLength(20);
        for (const QString &text : remembered)
            edit.remember(text);
        for (const QChar key : keys) {
            if (key == u'U') {
                QTest::keyClick(&edit, Qt::Key_Up);
            } else if (key == u'D') {
                QTest::keyClick(&edit, Qt::Key_Down);
            } else if (key == u'R') {
                // Plays the part of sending the box's text: it is remembered first and the box
                // emptied after, as clearing first would leave nothing to remember.
                edit.setText(QStringLiteral("typed"));
                edit.remember(edit.text());
                edit.clear();
            } else {
                QTest::keyClicks(&edit, QString(key));
            }
        }
        QCOMPARE(edit.text(), expected);
        // The caret must end up behind the last character, so that typing goes on from the end of
        // a recalled text.
        QCOMPARE(edit.cursorPosition(), expected.size());
    }

    // Of 1 to 25 the newest twenty, 6 to 25, remain, with the newest in front. Thirty presses of
    // Up are more than the history holds, so the walk stops at "6". That figure has to change
    // along with historyLimit.
    void keepsTheNewestTwenty()
    {
        Edit edit;
        for (int i = 1; i <= 25; ++i)
            edit.remember(QString::number(i));
        QCOMPARE(edit.history().size(), Edit::historyLimit);
        QCOMPARE(edit.history().front(), QStringLiteral("25"));
        for (int i = 0; i < 30; ++i)
            QTest::keyClick(&edit, Qt::Key_Up);
        QCOMPARE(edit.text(), QStringLiteral("6"));
    }

    // The remembered text has eight characters and the box takes five, so a recall must not get
    // round the limit that holds for typing.
    void aRecalledTextHoldsToTheLimit()
    {
        Edit edit;
        edit.setMaxLength(5);
        edit.remember(QStringLiteral("abcdefgh"));
        QTest::keyClick(&edit, Qt::Key_Up);
        QCOMPARE(edit.text(), QStringLiteral("abcde"));
    }

    // Up and Down with a modifier are left to the box's own keys.
    void anUpWithAModifierIsNotTheHistory()
    {
        Edit edit;
        edit.remember(QStringLiteral("old"));
        QTest::keyClicks(&edit, QStringLiteral("new"));
        QTest::keyClick(&edit, Qt::Key_Up, Qt::ShiftModifier);
        QCOMPARE(edit.text(), QStringLiteral("new"));
    }
};

// Supplies the QApplication that must exist before the first Edit, a widget, is made.
QTEST_MAIN(TestEdit)
#include "tst_edit.moc"
