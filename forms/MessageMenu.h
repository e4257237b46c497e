// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "exchange/Message.h"

#include <QObject>
#include <QString>

class QLineEdit;
class QMenu;
class QPoint;

// The context menu of the message box: Qt's own entries, then "Line End" (a submenu choosing
// None, CR, LF or CR LF for text sends) and "Read Escapes" (checked while escapes in the message
// stand for bytes). The choices go into the rules the send handlers read.
class MessageMenu : public QObject {
    Q_OBJECT

public:
    static const QString lineEndText;
    static const QString escapesText;

    // Lives as long as `edit`; `rules` must outlive it.
    MessageMenu(QLineEdit *edit, exchange::MessageRules &rules);

    // The menu a right click in the box opens; the caller owns it.
    QMenu *createMenu();

private:
    void popUp(const QPoint &position);

    QLineEdit *m_edit;
    exchange::MessageRules &m_rules;
};
