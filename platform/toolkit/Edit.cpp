// SPDX-License-Identifier: GPL-3.0-or-later
#include "Edit.h"

#include <QKeyEvent>

namespace toolkit {

Edit::Edit(QWidget *parent) : QLineEdit(parent) {}

void Edit::remember(const QString &text)
{
    // Reset before the duplicate check, so that a repeated text also ends the recall and the next
    // Up starts at the newest entry.
    m_shown = -1;
    if (!m_history.isEmpty() && m_history.front() == text)
        return;
    m_history.prepend(text);
    if (m_history.size() > historyLimit)
        m_history.removeLast();
}

void Edit::keyPressEvent(QKeyEvent *event)
{
    // Keypad arrows carry KeypadModifier, which is masked out so that they recall too.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && event->key() == Qt::Key_Up) {
        if (m_shown + 1 < m_history.size())
            recall(m_shown + 1);
        return;
    }
    if (plain && event->key() == Qt::Key_Down) {
        if (m_shown >= 0)
            recall(m_shown - 1);
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void Edit::recall(qsizetype index)
{
    // Saved only when leaving the user's own text; saving between entries would overwrite the
    // draft with a recalled one.
    if (m_shown < 0)
        m_draft = text();
    m_shown = index;
    // setText() holds the text to maxLength() and puts the caret at its end.
    setText(index < 0 ? m_draft : m_history.at(index));
}

} // namespace toolkit
