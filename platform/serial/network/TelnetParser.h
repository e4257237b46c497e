// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "serial/CommConstants.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QtGlobal>

namespace serial {

// Splits what a telnet server sends into the line's data and the telnet sequences between
// it. Bytes may come in pieces of any size: a command, a negotiation or a sub-negotiation
// cut anywhere, even between the two bytes of a doubled 0xFF, is held until its end arrives
// and reported whole. What a server sends is untrusted: no sequence makes the parser hold
// more than telnetPayloadLimit bytes of it.
class TelnetParser {
public:
    struct Sequence {
        enum class Kind {
            Negotiation,    // IAC WILL/WONT/DO/DONT option: code is the verb
            SubNegotiation, // IAC SB option payload IAC SE, 0xFF undoubled in the payload
            Command,        // IAC and any other byte (NOP, GA, BRK...): code is that byte
        };
        Kind kind = Kind::Command;
        uchar code = 0;
        uchar option = 0;
        QByteArray payload;
        // How many data bytes of the same feed() came before it.
        qsizetype at = 0;
        // The payload was longer than telnetPayloadLimit (its end is cut off), or the
        // sub-negotiation was broken off by an IAC followed by neither IAC nor SE.
        bool damaged = false;

        bool operator==(const Sequence &) const = default;
    };

    // Appends the data bytes of `bytes` to `data` and the sequences completed in it to
    // `sequences`, in the order they came.
    void feed(QByteArrayView bytes, QByteArray &data, QList<Sequence> &sequences);

    // True while a sequence has begun and not yet ended.
    bool inSequence() const { return m_state != State::Data; }
    // Bytes of an unfinished sub-negotiation held until its end arrives; never above
    // telnetPayloadLimit.
    qsizetype held() const { return m_current.payload.size(); }
    void reset();

private:
    enum class State {
        Data,
        Iac,       // after IAC
        Verb,      // after IAC WILL/WONT/DO/DONT, waiting for the option
        SubOption, // after IAC SB, waiting for the option
        SubData,   // inside a sub-negotiation
        SubIac,    // IAC inside a sub-negotiation
    };

    void command(uchar byte, qsizetype at, QList<Sequence> &sequences);

    State m_state = State::Data;
    Sequence m_current;
};

} // namespace serial
