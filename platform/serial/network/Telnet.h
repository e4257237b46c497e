// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

#include <array>
#include <initializer_list>
#include <optional>

// The telnet protocol (RFC 854, option negotiation after RFC 855) as far as a network serial
// line needs it, and the COM-PORT-OPTION of RFC 2217 on its client side: byte values, the
// encoding of what the client sends and the options negotiated. Parsing what the server sends
// is TelnetParser's; the COM-PORT-OPTION exchange is ComPortExchange's.
namespace serial::telnet {

inline constexpr uchar IAC = 255; // interpret as command; doubled, it is a data byte 0xFF
inline constexpr uchar DONT = 254;
inline constexpr uchar DO = 253;
inline constexpr uchar WONT = 252;
inline constexpr uchar WILL = 251;
inline constexpr uchar SB = 250; // sub-negotiation begins
inline constexpr uchar GA = 249;
inline constexpr uchar NOP = 241;
inline constexpr uchar SE = 240; // sub-negotiation ends

namespace option {
inline constexpr uchar Binary = 0;
inline constexpr uchar Echo = 1;
inline constexpr uchar SuppressGoAhead = 3;
inline constexpr uchar ComPort = 44;
} // namespace option

// "IAC IAC" for every 0xFF in `data`, appended to `out`.
void appendEscaped(QByteArray &out, QByteArrayView data);
QByteArray escaped(QByteArrayView data);

// IAC verb option, verb one of WILL, WONT, DO, DONT.
QByteArray negotiation(uchar verb, uchar option);

// IAC SB option payload IAC SE, 0xFF in the payload doubled.
QByteArray subNegotiation(uchar option, QByteArrayView payload);

// Which end of the connection performs an option: ours (the server asks with DO and DONT, we
// answer WILL or WONT) or the server's (it offers with WILL and WONT, we answer DO or DONT).
enum class Side { Ours, Server };

// The options of one connection, on both sides, as negotiated so far. Each request is answered
// once: an option already on is not confirmed again, a refusal goes once for each option and
// side (asked again, the answer would be the same), and the answer to a request of our own is
// the request itself, so it is not answered in turn. It sends nothing itself: the verbs it
// returns go out on the connection.
class Negotiation {
public:
    // `ours`: the options we perform when the server asks; `server`: those we let it perform.
    Negotiation(std::initializer_list<uchar> ours, std::initializer_list<uchar> server);

    // Asks for `option` to be on at `side`: the request (WILL or DO) to send.
    QByteArray request(Side side, uchar option);
    bool isOn(Side side, uchar option) const { return m_table[option][index(side)].on; }

    // The server's WILL, WONT, DO or DONT for `option`: the verb to answer with, if any.
    std::optional<uchar> receive(uchar verb, uchar option);

private:
    struct State {
        bool taken = false;   // we agree when asked
        bool on = false;      // as negotiated
        bool asked = false;   // our request sent, no answer yet
        bool refused = false; // our refusal sent
    };
    static int index(Side side) { return side == Side::Ours ? 0 : 1; }

    std::array<std::array<State, 2>, 256> m_table{};
};

} // namespace serial::telnet

// RFC 2217's COM-PORT-OPTION (telnet option 44): the commands a client sends inside its
// sub-negotiation; the server answers each with the same command code plus 100.
namespace serial::comport {

inline constexpr uchar SetBaudRate = 1;
inline constexpr uchar SetDataSize = 2;
inline constexpr uchar SetParity = 3;
inline constexpr uchar SetStopSize = 4;
inline constexpr uchar SetControl = 5;
inline constexpr uchar NotifyLineState = 6;
inline constexpr uchar NotifyModemState = 7;
inline constexpr uchar SetLineStateMask = 10;
inline constexpr uchar SetModemStateMask = 11;
inline constexpr uchar PurgeData = 12;
inline constexpr uchar serverOffset = 100;

namespace parity {
inline constexpr uchar None = 1;
inline constexpr uchar Odd = 2;
inline constexpr uchar Even = 3;
inline constexpr uchar Mark = 4;
inline constexpr uchar Space = 5;
} // namespace parity

namespace stopsize {
inline constexpr uchar One = 1;
inline constexpr uchar Two = 2;
} // namespace stopsize

// What PURGE-DATA discards at the server.
namespace purge {
inline constexpr uchar Receive = 1; // what the server received from the device for us
inline constexpr uchar Transmit = 2;
inline constexpr uchar Both = 3;
} // namespace purge

// NOTIFY-MODEMSTATE bits: the lines' states in the high nibble, what changed in the low one.
namespace modem {
inline constexpr uchar CarrierDetect = 0x80;
inline constexpr uchar RingIndicator = 0x40;
inline constexpr uchar DataSetReady = 0x20;
inline constexpr uchar ClearToSend = 0x10;
inline constexpr uchar DeltaCarrierDetect = 0x08;
inline constexpr uchar RingTrailingEdge = 0x04;
inline constexpr uchar DeltaDataSetReady = 0x02;
inline constexpr uchar DeltaClearToSend = 0x01;
} // namespace modem

// The command as RFC 2217 names it ("SET-BAUDRATE"), server answers by their client code.
const char *commandName(uchar code);

// IAC SB COM-PORT-OPTION code value IAC SE.
QByteArray command(uchar code, QByteArrayView value);
// The value of SET-BAUDRATE: the rate as four bytes, most significant first.
QByteArray baudRateValue(quint32 rate);
// The value of a four-byte SET-BAUDRATE answer, or -1 when it is not four bytes.
qint64 baudRateIn(QByteArrayView value);

} // namespace serial::comport
