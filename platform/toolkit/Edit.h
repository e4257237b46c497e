// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLineEdit>
#include <QStringList>

namespace toolkit {

// The single-line text box of a form, with a history of the texts it was told were used: Up
// shows the one before, newest first, and Down goes back towards the newest and then to what
// was being typed, as a shell's command line does. The history keeps the newest historyLimit
// texts and lives as long as the box; a text used again right after itself is kept once. A
// recalled text is held to maxLength() as a typed one is.
class Edit : public QLineEdit {
    Q_OBJECT

public:
    static constexpr qsizetype historyLimit = 20;

    explicit Edit(QWidget *parent = nullptr);

    // Adds `text` as the newest, and starts the next Up from it.
    void remember(const QString &text);
    // Newest first.
    const QStringList &history() const { return m_history; }

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void recall(qsizetype index);

    QStringList m_history;
    qsizetype m_shown = -1; // the entry shown; -1 while the user's own text is
    QString m_draft;        // the user's own text, kept while an entry is shown
};

} // namespace toolkit
