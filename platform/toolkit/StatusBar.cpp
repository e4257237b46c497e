// SPDX-License-Identifier: GPL-3.0-or-later
#include "StatusBar.h"

#include "automation/Error.h"

#include <QLabel>

namespace toolkit {

// Keeps a row of fixed-width labels that is described by a comma-separated list of pixel widths.
// Setting the list replaces the labels, so their texts are lost with them, and reading it back
// asks the labels themselves. Reading and writing a text share one index check, whose error names
// the bar by describe().
StatusBar::StatusBar(QWidget *parent) : QStatusBar(parent) {}

QString StatusBar::panelWidths() const
{
    // setFixedWidth() sets the minimum width too, so this gives back the width that was set.
    QStringList widths;
    for (const QLabel *panel : m_panels)
        widths.append(QString::number(panel->minimumWidth()));
    return widths.join(QLatin1Char(','));
}

void StatusBar::setPanelWidths(const QString &widths)
{
    // The whole list is parsed before a panel is touched: a bad field throws with the old panels
    // still in place.
    QList<int> parsed;
    if (!widths.trimmed().isEmpty()) {
        // Empty fields are kept by split(), so "150,,50" is refused, while a blank list means no
        // panels.
        const QStringList fields = widths.split(QLatin1Char(','));
        for (const QString &field : fields) {
            bool ok = false;
            const int width = field.trimmed().toInt(&ok);
            if (!ok || width < 0 || width > QWIDGETSIZE_MAX)
                throw automation::Error(
                    QStringLiteral("%1: PanelWidths \"%2\" has \"%3\" where a width in pixels "
                                   "belongs")
                        .arg(describe(), widths, field));
            parsed.append(width);
        }
    }

    for (QLabel *panel : std::as_const(m_panels)) {
        // removeWidget() only takes the label out of the bar; it must still be deleted.
        removeWidget(panel);
        delete panel;
    }
    m_panels.clear();
    for (const int width : std::as_const(parsed)) {
        auto *panel = new QLabel(this);
        // A fixed width clips a long text instead of pushing the later panels aside.
        panel->setFixedWidth(width);
        panel->setTextFormat(Qt::PlainText);
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        addWidget(panel);
        m_panels.append(panel);
    }
}

int StatusBar::panelCount() const
{
    return int(m_panels.size());
}

QString StatusBar::panelText(int index) const
{
    checkIndex(index);
    return m_panels.at(index)->text();
}

void StatusBar::setPanelText(int index, const QString &text)
{
    checkIndex(index);
    m_panels.at(index)->setText(text);
}

void StatusBar::checkIndex(int index) const
{
    if (index >= 0 && index < m_panels.size())
        return;
    // With three panels this reads "0 to 2".
    const QString range = m_panels.isEmpty()
                              ? QStringLiteral("it has no panels")
                              : QStringLiteral("its panels are 0 to %1").arg(m_panels.size() - 1);
    throw automation::Error(QStringLiteral("%1: there is no panel %2, %3")
                                .arg(describe(), QString::number(index), range));
}

QString StatusBar::describe() const
{
    return objectName().isEmpty() ? QStringLiteral("StatusBar") : objectName();
}

} // namespace toolkit
