// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/CaretRest.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyleHints>
#include <QTest>
#include <QVBoxLayout>

using namespace std::chrono_literals;
using toolkit::CaretRest;

namespace {

// Timers registered on the widget and the objects inside it, such as its caret's blink timer.
int timersIn(QObject *widget)
{
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    int count = int(dispatcher->registeredTimers(widget).size());
    for (QObject *child : widget->findChildren<QObject *>())
        count += int(dispatcher->registeredTimers(child).size());
    return count;
}

// A window with the kinds of control that can hold the focus on the form.
struct Window {
    Window()
    {
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(edit);
        layout->addWidget(memo);
        layout->addWidget(button);
        window.show();
        window.activateWindow();
    }
    QWidget window;
    QLineEdit *edit = new QLineEdit;
    QPlainTextEdit *memo = new QPlainTextEdit;
    QPushButton *button = new QPushButton(QStringLiteral("button"));
};

// Whether the memo shows its caret: the pixels in its caret rectangle are not all background.
// The memo is empty, so that no glyph shares the rectangle.
bool caretShown(QPlainTextEdit *memo)
{
    const QRect caret = memo->cursorRect();
    const QImage image = memo->viewport()->grab().toImage();
    const QRgb background = memo->palette().color(QPalette::Base).rgb();
    for (int y = caret.top(); y <= caret.bottom(); ++y)
        for (int x = caret.left(); x <= caret.right(); ++x)
            if (image.rect().contains(x, y) && image.pixel(x, y) != background)
                return true;
    return false;
}

// Whether the caret rests: text controls stop their blink timer, and show the caret, while the
// platform's blink time is zero.
bool resting()
{
    return QGuiApplication::styleHints()->cursorFlashTime() == 0;
}

} // namespace

class TestCaretRest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The offscreen platform blinks the caret as desktops do.
        QVERIFY(QGuiApplication::styleHints()->cursorFlashTime() > 0);
    }

    void blinkingStopsAfterTheTimeoutAndStartsOnInput_data()
    {
        QTest::addColumn<QString>("control");
        QTest::newRow("line edit") << "edit";
        QTest::newRow("multi-line edit") << "memo";
    }
    void blinkingStopsAfterTheTimeoutAndStartsOnInput()
    {
        QFETCH(QString, control);
        const int flashTime = QGuiApplication::styleHints()->cursorFlashTime();
        Window w;
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        QWidget *focus = control == QLatin1String("edit") ? static_cast<QWidget *>(w.edit)
                                                          : static_cast<QWidget *>(w.memo);
        focus->setFocus();
        QTRY_VERIFY(focus->hasFocus());
        QVERIFY(timersIn(focus) > 0); // the caret blinks

        // Long enough that no stall of a busy machine between an input and the check after it
        // lets the rest begin again in between.
        CaretRest rest(250ms);
        QTRY_VERIFY(resting());
        QCOMPARE(timersIn(focus), 0);
        QCOMPARE(timersIn(&rest), 0); // nothing left to wake the program

        QTest::keyClick(focus, Qt::Key_A);
        QVERIFY(!resting());
        QCOMPARE(QGuiApplication::styleHints()->cursorFlashTime(), flashTime);
        QVERIFY(timersIn(focus) > 0);

        QTRY_VERIFY(resting()); // and again after the next quiet spell
        QCOMPARE(timersIn(focus), 0);
        // A move to where the pointer already is would be no input.
        static int moves = 0;
        QTest::mouseMove(&w.window, QPoint(5, 5 + ++moves));
        QVERIFY(!resting());
        QVERIFY(timersIn(focus) > 0);
    }

    void theRestingCaretIsShown()
    {
        Window w;
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        w.memo->setFocus();
        QTRY_VERIFY(w.memo->hasFocus());
        // Catch the caret in the dark half of its blink, then let it rest.
        QTRY_VERIFY_WITH_TIMEOUT(!caretShown(w.memo), 10000);
        CaretRest rest(1ms);
        QTRY_VERIFY(resting());
        QVERIFY(caretShown(w.memo));
    }

    void blinkingComesBackWhenTheRestEnds()
    {
        const int flashTime = QGuiApplication::styleHints()->cursorFlashTime();
        Window w;
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        w.edit->setFocus();
        QTRY_VERIFY(w.edit->hasFocus());
        {
            CaretRest rest(1ms);
            QTRY_VERIFY(resting());
            QCOMPARE(timersIn(w.edit), 0);
        }
        QCOMPARE(QGuiApplication::styleHints()->cursorFlashTime(), flashTime);
        QVERIFY(timersIn(w.edit) > 0);
    }
};

QTEST_MAIN(TestCaretRest)
#include "tst_caretrest.moc"
