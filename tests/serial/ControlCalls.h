// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "PtyPair.h"
#include "Waiting.h"
#include "serial/CommConstants.h"
#include "serial/CommInterface.h"

#include "automation/Control.h"
#include "automation/Error.h"

#include <QList>
#include <QTest>

#include <algorithm>
#include <functional>

// Short forms of the property calls the serial tests make again and again.

// The text of the automation::Error that `call` throws, or "" when it throws none.
inline QString errorOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const automation::Error &e) {
        return e.text().isEmpty() ? QStringLiteral("<empty error text>") : e.text();
    }
    return {};
}

inline automation::Variant number(int value)
{
    return automation::Variant::fromInt16(qint16(value));
}

inline automation::Variant bytes(QByteArrayView value)
{
    return automation::Variant(automation::SafeArray::fromBytes(value));
}

// Opens the port the pair is mapped to.
inline void openPort(automation::Control &control, const PtyPair &pty)
{
    control.put(serial::dispid::CommPort, number(pty.port()));
    control.put(serial::dispid::PortOpen, automation::Variant::fromBool(true));
}

// What InData hands out now.
inline QString received(automation::Control &control)
{
    return control.get(serial::dispid::InData).toText();
}

// What InBufferCount reads now.
inline int waiting(automation::Control &control)
{
    return control.get(serial::dispid::InBufferCount).toInt16();
}

// On a port opened with OutBufferSize 8, before the event loop runs: a write beyond the free
// room is refused whole, naming the room left, and what fits is taken. "12345678" is then on
// its way to the far end, whichever the line.
inline void sendOnlyWhatFitsInEight(automation::Control &control)
{
    using automation::Variant;
    QCOMPARE(errorOf([&] {
                 control.put(serial::dispid::OutData, Variant(QStringLiteral("9 bytes!!")));
             }),
             QStringLiteral("Cannot send 9 bytes on COM2: the transmit buffer (OutBufferSize "
                            "8) has room for 8 bytes; nothing was sent"));
    control.put(serial::dispid::OutData, Variant(QStringLiteral("12345")));
    // The first five have not gone out yet: the loop has not run.
    QCOMPARE(errorOf([&] { control.put(serial::dispid::OutData, bytes("6789")); }),
             QStringLiteral("Cannot send 4 bytes on COM2: the transmit buffer (OutBufferSize "
                            "8) has room for 3 bytes; nothing was sent"));
    control.put(serial::dispid::OutData, bytes("678"));
}

// `count` bytes of numbers in a row ("00000,00001,..."), so that a byte lost or out of order
// shows.
inline QByteArray numberedBytes(int count)
{
    QByteArray out;
    for (int i = 0; out.size() < count; ++i)
        out += QByteArray::number(i).rightJustified(5, '0') + ',';
    out.truncate(count);
    return out;
}

// Records the control's events: the dispatch id it raised and, for OnComm, the code CommEvent
// read during the call, and how deeply the handler was entered. A handler of the test's may run
// inside each.
class EventLog {
public:
    explicit EventLog(automation::Control &control) : m_control(control)
    {
        control.advise([this](automation::DispId id) {
            ++m_depth;
            m_deepest = qMax(m_deepest, m_depth);
            m_ids.append(id);
            if (id != serial::dispid::OnComm) {
                --m_depth; // the host's own events carry no code
                return;
            }
            const qint16 code = m_control.get(serial::dispid::CommEvent).toInt16();
            m_codes.append(code);
            if (m_handler)
                m_handler(code);
            --m_depth;
        });
    }

    const QList<qint16> &codes() const { return m_codes; }
    const QList<automation::DispId> &ids() const { return m_ids; }
    qsizetype count(qint16 code) const { return m_codes.count(code); }
    bool onlyOnCommRaised() const
    {
        return std::all_of(m_ids.begin(), m_ids.end(),
                           [](automation::DispId id) { return id == serial::dispid::OnComm; });
    }
    int deepest() const { return m_deepest; }
    void onEvent(std::function<void(qint16)> handler) { m_handler = std::move(handler); }

private:
    automation::Control &m_control;
    QList<automation::DispId> m_ids;
    QList<qint16> m_codes;
    int m_depth = 0;
    int m_deepest = 0;
    std::function<void(qint16)> m_handler;
};

// `rounds` messages of their own ("ping 0", "ping 1", ...) to a far end that sends each straight
// back, with RThreshold at the message's length: each gives its send event, then the receive
// event of its reply, and InData hands the message out again.
inline void pingRounds(automation::Control &control, const EventLog &log, int rounds)
{
    for (int round = 0; round < rounds; ++round) {
        const QString message = QStringLiteral("ping %1").arg(round);
        control.put(serial::dispid::RThreshold, number(int(message.size())));
        const qsizetype before = log.codes().size();
        control.put(serial::dispid::OutData, automation::Variant(message));
        QVERIFY(
            spinUntil([&] { return log.codes().mid(before).contains(serial::event::Receive); }));
        deliverQueued();
        QCOMPARE(log.codes().mid(before),
                 (QList<qint16>{serial::event::Send, serial::event::Receive}));
        QCOMPARE(received(control), message);
    }
}
