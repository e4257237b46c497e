// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

class QByteArray;
class TForm1;

namespace serial {
class Traffic;
struct TrafficTime;
} // namespace serial

// What the window shows of its line's traffic beside what its handlers do: every message sent
// goes into the history of the entry box, where Up and Down find it again.
class WindowTraffic : public QObject {
    Q_OBJECT

public:
    // `traffic` is what the window's serial control tells; both outlive this object.
    WindowTraffic(serial::Traffic &traffic, TForm1 &form, QObject *parent = nullptr);

private:
    void onSent(const QByteArray &bytes, serial::TrafficTime at);

    TForm1 &m_form;
};
