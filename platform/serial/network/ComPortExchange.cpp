// SPDX-License-Identifier: GPL-3.0-or-later
#include "ComPortExchange.h"

#include "Telnet.h"

#include <iterator>

namespace serial {

namespace {

// Keeps the queue of line settings asked of the server and sorts what the server sends back.
// askFor() fills the queue and returns its first request; take() matches each answer to an entry
// by command code, removes it and hands back the next request, so the caller must send what both
// return. Modem-state notifications bypass the queue and are compared with the last one seen.
uchar parityCode(QSerialPort::Parity parity)
{
    switch (parity) {
    case QSerialPort::OddParity:
        return comport::parity::Odd;
    case QSerialPort::EvenParity:
        return comport::parity::Even;
    case QSerialPort::MarkParity:
        return comport::parity::Mark;
    case QSerialPort::SpaceParity:
        return comport::parity::Space;
    default:
        return comport::parity::None;
    }
}

// A COM-PORT-OPTION command and its value as a person reads them: "SET-PARITY even".
QString describe(uchar code, QByteArrayView value)
{
    const QString name = QString::fromLatin1(comport::commandName(code));
    if (code == comport::SetBaudRate)
        return QStringLiteral("%1 %2").arg(name).arg(comport::baudRateIn(value));
    // An answer that is empty or longer than one byte is shown in hex, which also keeps value[0]
    // below in range.
    if (value.size() != 1)
        return QStringLiteral("%1 %2").arg(name,
                                           QString::fromLatin1(value.toByteArray().toHex(' ')));
    const auto number = static_cast<uchar>(value[0]);
    if (code == comport::SetParity) {
        static const char *const names[] = {"(none given)", "none", "odd", "even", "mark", "space"};
        // The byte may come from the server, so it can lie outside the table: 3 reads "even",
        // while 6 or more falls through to the plain number.
        if (number < std::size(names))
            return QStringLiteral("%1 %2").arg(name, QLatin1StringView(names[number]));
    }
    return QStringLiteral("%1 %2").arg(name).arg(number);
}

} // namespace

QByteArray ComPortExchange::askFor(const LineSettings &settings)
{
    const char size = char(settings.dataBits);
    const char parity = char(parityCode(settings.parity));
    const char stop = char(settings.stopBits == QSerialPort::TwoStop ? comport::stopsize::Two
                                                                     : comport::stopsize::One);
    m_pending = {
        {comport::SetBaudRate, comport::baudRateValue(quint32(settings.baudRate)), {}},
        {comport::SetDataSize, QByteArray(1, size), {}},
        {comport::SetParity, QByteArray(1, parity), {}},
        {comport::SetStopSize, QByteArray(1, stop), {}},
    };
    for (Pending &pending : m_pending)
        pending.what = describe(pending.code, pending.value);
    // Only the first request goes out here; the other three wait in m_pending until take() returns
    // them.
    return comport::command(m_pending.first().code, m_pending.first().value);
}

QString ComPortExchange::awaited() const
{
    return m_pending.isEmpty() ? QString() : m_pending.first().what;
}

ComPortExchange::Answer ComPortExchange::take(QByteArrayView payload)
{
    using Kind = Answer::Kind;
    Answer answer;
    // The check for empty guards payload[0], and a code below the offset would wrap around in the
    // subtraction.
    if (payload.isEmpty() || static_cast<uchar>(payload[0]) < comport::serverOffset)
        return answer;
    const uchar code = static_cast<uchar>(payload[0]) - comport::serverOffset;
    const QByteArrayView value = payload.sliced(1);
    if (code == comport::NotifyModemState) {
        if (value.size() == 1) {
            answer.kind = Kind::ModemState;
            answer.changes = modemState(static_cast<uchar>(value[0]));
        }
        return answer;
    }
    if (code == comport::PurgeData) {
        answer.kind = Kind::Purge;
        return answer;
    }
    for (qsizetype i = 0; i < m_pending.size(); ++i) {
        if (m_pending[i].code != code)
            continue;
        // Taken out before the queue is looked at again, so first() below is the setting that
        // follows. A repeated answer then finds no entry and counts as Other.
        const Pending pending = m_pending.takeAt(i);
        answer.kind = Kind::Setting;
        answer.asked = pending.what;
        if (value != pending.value)
            answer.otherAnswer = describe(code, value);
        // An answer out of turn brings no next request, because the first entry's request is
        // already out. With parity answered at i = 2, baud rate is still awaited, and its answer
        // later brings data size.
        if (i == 0 && !m_pending.isEmpty())
            answer.next = comport::command(m_pending.first().code, m_pending.first().value);
        return answer;
    }
    return answer;
}

ModemChanges ComPortExchange::modemState(uchar state)
{
    using namespace comport::modem;
    uchar changed = state & (DeltaClearToSend | DeltaDataSetReady | DeltaCarrierDetect);
    // A ring counts once, when it ends. ser2net sets the ring bit of the low nibble on both
    // edges, so it counts only with RI low again.
    if ((state & RingTrailingEdge) && !(state & RingIndicator))
        changed |= RingTrailingEdge;
    // A notification lost or a server that sets no change bits: the states tell.
    if (m_modemState >= 0) {
        // The mask leaves the line states, since change bits can differ without a line moving.
        // From 0x10 to 0x30 gives 0x20: DSR moved.
        const uchar moved = (state ^ uchar(m_modemState)) & 0xF0;
        if (moved & ClearToSend)
            changed |= DeltaClearToSend;
        if (moved & DataSetReady)
            changed |= DeltaDataSetReady;
        if (moved & CarrierDetect)
            changed |= DeltaCarrierDetect;
        if ((moved & RingIndicator) && !(state & RingIndicator))
            changed |= RingTrailingEdge;
    }
    // Stored only after the comparison above, which needs the previous state.
    m_modemState = state;
    // A notification tells which lines changed, not how often: once each.
    ModemChanges changes;
    changes.cts = (changed & DeltaClearToSend) ? 1 : 0;
    changes.dsr = (changed & DeltaDataSetReady) ? 1 : 0;
    changes.cd = (changed & DeltaCarrierDetect) ? 1 : 0;
    changes.rings = (changed & RingTrailingEdge) ? 1 : 0;
    return changes;
}

} // namespace serial
