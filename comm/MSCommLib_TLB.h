// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "automation/Variant.h"
#include "toolkit/OleControl.h"

#include <QUuid>

// The typed wrapper of the serial communications control: each property is read or written
// singly through the control's dispatch interface by its id, and the control's one event
// (id 1) is raised as the OnComm signal.
class TMSComm : public toolkit::OleControl {
    Q_OBJECT

public:
    static const QUuid CLASS_MSComm; // {648A5600-2C6E-101B-82B6-000000000014}

    enum DispId : automation::DispId {
        DispOnComm = 1, // the event
        DispCommPort = 4,
        DispInBufferSize = 11,
        DispInBufferCount = 12,
        DispInputLen = 14,
        DispOutBufferSize = 17,
        DispPortOpen = 20,
        DispRThreshold = 21,
        DispSettings = 23,
        DispOutData = 25,
        DispInData = 26,
        DispCommEvent = 27,
    };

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
};
