// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>

namespace serial {

// When something passed on a line: the wall clock, to show, and the steady clock, to measure
// how long passed between two such moments.
struct TrafficTime {
    std::chrono::system_clock::time_point wall;
    std::chrono::steady_clock::time_point steady;

    static TrafficTime now()
    {
        return {std::chrono::system_clock::now(), std::chrono::steady_clock::now()};
    }
};

// What the program's serial controls send, and what each read of InData takes, as it happens:
// for the window to show beside its log. The program's start-up owns it and hands it to the
// controls; its signals come on the thread they live in, from inside the property call.
class Traffic : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    // `bytes` went to the line.
    void sent(const QByteArray &bytes, serial::TrafficTime at);
    // A read of InData took `bytes` from the receive buffer and handed them out as `text`;
    // the first of them had come at `firstArrived`. Nothing when the read took nothing.
    void taken(const QByteArray &bytes, const QString &text, serial::TrafficTime firstArrived);
};

} // namespace serial
