// SPDX-License-Identifier: GPL-3.0-or-later
#include "MessageMenu.h"

#include <QActionGroup>
#include <QLineEdit>
#include <QMenu>

#include <array>
#include <utility>

namespace {

using exchange::LineEnd;

// Adds the line end and escape choices to the edit box's own context menu. Each right click builds
// a new menu with its check marks read from the shared rules, so a change made elsewhere shows at
// the next opening; picking an entry writes straight into those rules.
constexpr std::array<std::pair<LineEnd, const char *>, 4> lineEnds{
    {{LineEnd::None, "None"}, {LineEnd::Cr, "CR"}, {LineEnd::Lf, "LF"}, {LineEnd::CrLf, "CR LF"}}};

} // namespace

const QString MessageMenu::lineEndText = QStringLiteral("Line End");
const QString MessageMenu::escapesText = QStringLiteral("Read Escapes");

MessageMenu::MessageMenu(QLineEdit *edit, exchange::MessageRules &rules)
    : QObject(edit), m_edit(edit), m_rules(rules)
{
    // Qt emits customContextMenuRequested only under this policy; otherwise the box would open its
    // standard menu.
    m_edit->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_edit, &QWidget::customContextMenuRequested, this, &MessageMenu::popUp);
}

QMenu *MessageMenu::createMenu()
{
    QMenu *menu = m_edit->createStandardContextMenu();
    menu->addSeparator();
    QMenu *ends = menu->addMenu(lineEndText);
    // An action group is exclusive by default, so checking one line end unchecks the others.
    auto *group = new QActionGroup(ends);
    for (const auto &[end, text] : lineEnds) {
        QAction *action = ends->addAction(QString::fromLatin1(text), this,
                                          [this, end = end] { m_rules.lineEnd = end; });
        action->setCheckable(true);
        action->setChecked(m_rules.lineEnd == end);
        group->addAction(action);
    }
    QAction *escapes =
        menu->addAction(escapesText, this, [this](bool on) { m_rules.escapes = on; });
    escapes->setCheckable(true);
    escapes->setChecked(m_rules.escapes);
    return menu;
}

void MessageMenu::popUp(const QPoint &position)
{
    QMenu *menu = createMenu();
    // popup() returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(m_edit->mapToGlobal(position));
}
