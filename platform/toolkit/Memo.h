// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPlainTextEdit>

namespace toolkit {

class AppendLayout;

// The multi-line text box of a form: plain text the user may also type into, with a way to add
// lines at the end that stays cheap however long the text grows. maximumBlockCount(), when set,
// bounds the number of lines kept: the oldest go as new ones come.
class Memo : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit Memo(QWidget *parent = nullptr);

    // Adds text at the end, starting a new line (unless the memo is empty); line breaks inside
    // the text start further lines, as QTextCursor::insertText() reads them. A caret at the end
    // moves on with the new text and the view follows it; a caret elsewhere stays on its text,
    // and the view stays on the lines it shows. Only the new lines are laid out and painted,
    // and what stays on the screen is moved, not painted again.
    void appendLine(const QString &text);

private:
    qreal topOf(const QTextBlock &block) const; // in viewport coordinates

    AppendLayout *m_layout = nullptr;
};

} // namespace toolkit
