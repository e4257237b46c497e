// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStatusBar>
#include <QString>

class QLabel;

namespace toolkit {

// A status bar of fixed-width text panels, in the order given, with the size grip on the
// right. The widths come from the .ui as the property PanelWidths ("150,200,50").
class StatusBar : public QStatusBar {
    Q_OBJECT
    Q_PROPERTY(QString PanelWidths READ panelWidths WRITE setPanelWidths)

public:
    explicit StatusBar(QWidget *parent = nullptr);

    QString panelWidths() const;
    void setPanelWidths(const QString &widths); // throws automation::Error on a bad list

    int panelCount() const;
    QString panelText(int index) const;                // throws automation::Error out of range
    void setPanelText(int index, const QString &text); // likewise

private:
    void checkIndex(int index) const;
    QString describe() const;

    QList<QLabel *> m_panels;
};

} // namespace toolkit
