// SPDX-License-Identifier: GPL-3.0-or-later
#include "Telnet.h"

#include <QtEndian>

#include <cstring>
#include <utility>

namespace serial::telnet {

// Encodes what the client puts on a telnet connection and tracks which options are on at each end.
// Data and sub-negotiation payloads go through the same doubling of 0xFF, so none of their bytes
// can pass for the start of a command. A COM-PORT command is its code and value framed by
// subNegotiation(), which does the doubling for it. Negotiation keeps one state per option and
// side: request() marks an option as asked, and receive() uses up that mark to tell the server's
// answer from a request of its own, so request() has to come before the answer is handed in.
void appendEscaped(QByteArray &out, QByteArrayView data)
{
    const char *at = data.data();
    const char *end = at + data.size();
    while (at < end) {
        const auto *iac = static_cast<const char *>(std::memchr(at, IAC, size_t(end - at)));
        if (!iac) {
            out.append(at, end - at);
            return;
        }
        // The run is copied with its 0xFF included, then a second one follows: 41 FF 42 goes out
        // as 41 FF, FF, and 42 in the next round.
        out.append(at, iac - at + 1);
        out.append(char(IAC));
        at = iac + 1;
    }
}

QByteArray escaped(QByteArrayView data)
{
    QByteArray out;
    out.reserve(data.size());
    appendEscaped(out, data);
    return out;
}

QByteArray negotiation(uchar verb, uchar option)
{
    const char bytes[] = {char(IAC), char(verb), char(option)};
    return QByteArray(bytes, sizeof bytes);
}

QByteArray subNegotiation(uchar option, QByteArrayView payload)
{
    QByteArray out;
    // The framing takes five bytes; the other three leave room for a few doubled 0xFF, and more of
    // them just make the array grow.
    out.reserve(payload.size() + 8);
    out.append(char(IAC)).append(char(SB)).append(char(option));
    appendEscaped(out, payload);
    out.append(char(IAC)).append(char(SE));
    return out;
}

namespace {

// The verb that says yes or no to `side` performing an option.
uchar verbFor(Side side, bool on)
{
    if (side == Side::Ours)
        return on ? WILL : WONT;
    return on ? DO : DONT;
}

} // namespace

Negotiation::Negotiation(std::initializer_list<uchar> ours, std::initializer_list<uchar> server)
{
    for (const uchar option : ours)
        m_table[option][index(Side::Ours)].taken = true;
    for (const uchar option : server)
        m_table[option][index(Side::Server)].taken = true;
}

QByteArray Negotiation::request(Side side, uchar option)
{
    m_table[option][index(side)].asked = true;
    return negotiation(verbFor(side, true), option);
}

std::optional<uchar> Negotiation::receive(uchar verb, uchar option)
{
    // WILL and WONT speak of the server's side, DO and DONT of ours.
    const Side side = verb == WILL || verb == WONT ? Side::Server : Side::Ours;
    const bool on = verb == WILL || verb == DO;
    State &state = m_table[option][index(side)];
    // The mark is cleared whatever the verb, so a refusal ends our request too and a later DO or
    // WILL counts as the server's own.
    const bool asked = std::exchange(state.asked, false);
    if (!on) {
        // Turning off what is already off gets no reply, which keeps two ends from confirming each
        // other forever.
        if (!state.on)
            return std::nullopt;
        state.on = false;
        return verbFor(side, false);
    }
    if (state.on)
        return std::nullopt;
    if (state.taken) {
        state.on = true;
        return asked ? std::nullopt : std::optional<uchar>(verbFor(side, true));
    }
    if (state.refused)
        return std::nullopt;
    state.refused = true;
    return verbFor(side, false);
}

} // namespace serial::telnet

namespace serial::comport {

const char *commandName(uchar code)
{
    switch (code) {
    case SetBaudRate:
        return "SET-BAUDRATE";
    case SetDataSize:
        return "SET-DATASIZE";
    case SetParity:
        return "SET-PARITY";
    case SetStopSize:
        return "SET-STOPSIZE";
    case SetControl:
        return "SET-CONTROL";
    case NotifyLineState:
        return "NOTIFY-LINESTATE";
    case NotifyModemState:
        return "NOTIFY-MODEMSTATE";
    case SetLineStateMask:
        return "SET-LINESTATE-MASK";
    case SetModemStateMask:
        return "SET-MODEMSTATE-MASK";
    case PurgeData:
        return "PURGE-DATA";
    default:
        return "an unknown COM-PORT-OPTION command";
    }
}

QByteArray command(uchar code, QByteArrayView value)
{
    QByteArray payload;
    payload.reserve(value.size() + 1);
    // The value goes in undoubled, as subNegotiation() escapes the whole payload; doubling it here
    // would send each 0xFF four times.
    payload.append(char(code)).append(value);
    return telnet::subNegotiation(telnet::option::ComPort, payload);
}

QByteArray baudRateValue(quint32 rate)
{
    QByteArray value(4, Qt::Uninitialized);
    // 115200 is 0x0001C200, so the bytes are 00 01 C2 00.
    qToBigEndian(rate, value.data());
    return value;
}

qint64 baudRateIn(QByteArrayView value)
{
    if (value.size() != 4)
        return -1;
    // The wider return type holds every 32-bit rate and still leaves -1 free for a value of the
    // wrong size.
    return qFromBigEndian<quint32>(value.data());
}

} // namespace serial::comport
