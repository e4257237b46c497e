// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "automation/Control.h"

#include <QUuid>
#include <QWidget>

#include <memory>

namespace toolkit {

// Hosts a control created by class id on a form. The control is created in the constructor
// (an unregistered class id throws, so the form cannot be built). It is brought up on first
// use or when the host is first shown: loaded from the saved-state block held in the dynamic
// property "OleData" (hex text, from the .ui) or started fresh when there is none, and its
// event sink is connected to onControlEvent(). A control that is invisible at run time
// keeps its host hidden.
class OleControl : public QWidget {
    Q_OBJECT

public:
    OleControl(const QUuid &classId, QWidget *parent);
    ~OleControl() override;

    // The hosted control, brought up if it was not yet.
    automation::Control &control();

protected:
    virtual void onControlEvent(automation::DispId event) = 0;
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void bringUp();

    std::unique_ptr<automation::Control> m_control;
    bool m_broughtUp = false;
};

} // namespace toolkit
