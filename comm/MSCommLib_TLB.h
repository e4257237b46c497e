// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "automation/Variant.h"
#include "serial/CommInterface.h"
#include "toolkit/OleControl.h"

#include <optional>

// The typed wrapper of the serial communications control: each property is read or written
// singly through the control's dispatch interface by its id (serial/CommInterface.h), and the
// control's one event is raised as the OnComm signal. While the open port's device or server
// is away, the window's title says how it stands (the control's AwayText); the program's form
// is not told.
class TMSComm : public toolkit::OleControl {
    Q_OBJECT

public:
    explicit TMSComm(QWidget *parent = nullptr);

    short CommPort();
    void setCommPort(short value);
    short InBufferSize();
    void setInBufferSize(short value);
    short InBufferCount();
    void setInBufferCount(short value);
    short InputLen();
    void setInputLen(short value);
    short OutBufferSize();
    void setOutBufferSize(short value);
    bool PortOpen();
    void setPortOpen(bool value);
    short RThreshold();
    void setRThreshold(short value);
    QString Settings();
    void setSettings(const QString &value);
    void setOutData(const automation::Variant &value);
    automation::Variant InData();
    short CommEvent();

signals:
    void OnComm();

protected:
    void onControlEvent(automation::DispId event) override;

private:
    // `text` after the window's own title, or the title alone again for "".
    void showAway(const QString &text);

    std::optional<QString> m_titleBeforeAway; // while the window's title says the line is away
};
