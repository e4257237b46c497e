// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>
#include <QString>

class QTextEdit;

namespace toolkit {

// The box the default error report shows: the error icon, the text, an OK button, and the
// caption as its title. The text is plain and shown exactly as given. It wraps between words,
// and inside a word too long for a line (a device path), so that the box never grows wider
// than half the screen; a text taller than half the screen scrolls. Ctrl+C copies the text.
class ErrorBox : public QDialog {
    Q_OBJECT

public:
    ErrorBox(const QString &caption, const QString &text, QWidget *parent = nullptr);

    // The widest the box may be on `screenWidth` pixels of screen.
    static int widthLimit(int screenWidth);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    QString m_text;
    QTextEdit *m_view = nullptr;
};

} // namespace toolkit
