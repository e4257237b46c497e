// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>

// A control with events of its own, to bind handlers to signals other than a button's click.
class Beeper : public QWidget {
    Q_OBJECT

public:
    using QWidget::QWidget;

signals:
    void OnBeep();
    void OnTick(int count); // carries an argument, so it is no event
};
