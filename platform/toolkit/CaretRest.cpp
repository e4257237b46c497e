// SPDX-License-Identifier: GPL-3.0-or-later
#include "CaretRest.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QStyleHints>

namespace toolkit {

namespace {

// An event filter on the whole application restarts a single-shot timer on user input; when it
// runs out, the flash time in Qt's style hints becomes zero, until the next input or the
// destructor puts the saved value back.
bool isUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TabletPress:
    case QEvent::InputMethod:
        return true;
    default:
        return false;
    }
}

} // namespace

// The application object must exist already: its flash time is saved here, before rest() can
// overwrite it with zero.
CaretRest::CaretRest(std::chrono::milliseconds timeout, QObject *parent)
    : QObject(parent), m_flashTime(QGuiApplication::styleHints()->cursorFlashTime())
{
    m_idle.setSingleShot(true);
    m_idle.setInterval(timeout);
    connect(&m_idle, &QTimer::timeout, this, &CaretRest::rest);
    QCoreApplication::instance()->installEventFilter(this);
    m_idle.start();
}

CaretRest::~CaretRest()
{
    wake();
}

bool CaretRest::eventFilter(QObject *, QEvent *event)
{
    if (isUserInput(event->type())) {
        wake();
        m_idle.start();
    }
    // False lets the event go on to its receiver, input included.
    return false;
}

void CaretRest::rest()
{
    // Text controls stop their blink timer and show the caret when the blink time is zero.
    m_resting = true;
    QGuiApplication::styleHints()->setCursorFlashTime(0);
}

void CaretRest::wake()
{
    // While the caret still blinks there is nothing to restore, so a run of mouse moves only
    // restarts the timer.
    if (!m_resting)
        return;
    m_resting = false;
    QGuiApplication::styleHints()->setCursorFlashTime(m_flashTime);
}

} // namespace toolkit
