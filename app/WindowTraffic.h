// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ReceivedLineView.h"
#include "serial/control/Traffic.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <deque>
#include <optional>

class TForm1;

// What the window shows of its line's traffic beside what its handlers do: every message sent
// goes into the history of the entry box, where Up and Down find it again; the log line of each
// read of InData is stamped with the time its first byte came and the wait since the message
// sent before it, and shows the bytes read in hex while hex is on.
class WindowTraffic : public QObject, public ReceivedLineView {
    Q_OBJECT

public:
    // `traffic` is what the window's serial control tells; both outlive this object.
    WindowTraffic(serial::Traffic &traffic, TForm1 &form, QObject *parent = nullptr);
    ~WindowTraffic() override;

    bool hexShown() const { return m_hexShown; }
    void setHexShown(bool shown) { m_hexShown = shown; }

    // The line of the read the control has just told of (Traffic::taken, which comes from
    // inside the read); the line as it is when that read took nothing.
    toolkit::MemoLine lineOfRead(const QString &line) override;

private:
    void onSent(const QByteArray &bytes, serial::TrafficTime at);
    void onTaken(const QByteArray &bytes, const QString &text, serial::TrafficTime firstArrived);
    // From the latest message sent before `firstByte` to it; nothing when none was.
    std::optional<std::chrono::nanoseconds>
    waitSinceSend(std::chrono::steady_clock::time_point firstByte) const;

    // Enough to find the send before a read whose first byte came before the latest sends.
    static constexpr std::size_t sendsKept = 16;

    struct Read {
        QByteArray bytes;
        QString text;
        serial::TrafficTime firstByte;
    };

    TForm1 &m_form;
    bool m_hexShown = false;
    std::deque<std::chrono::steady_clock::time_point> m_sends; // oldest first
    std::optional<Read> m_read; // the read just made, until its line is asked for
};
