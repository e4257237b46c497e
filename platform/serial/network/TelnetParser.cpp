// SPDX-License-Identifier: GPL-3.0-or-later
#include "TelnetParser.h"

#include "Telnet.h"

#include <cstring>

namespace serial {

using namespace telnet;

// Decodes a telnet stream with a state machine whose state and half-built sequence live in
// members, so a sequence cut between two calls of feed() carries on in the next. Plain data is
// copied in runs, while bytes after an IAC are taken one at a time. command() starts or completes
// what follows an IAC, and a finished sequence is moved to the caller's list. This reset then
// returns the parser to plain data and gives the moved-from sequence fresh values.
void TelnetParser::reset()
{
    m_state = State::Data;
    m_current = {};
}

void TelnetParser::feed(QByteArrayView bytes, QByteArray &data, QList<Sequence> &sequences)
{
    // The caller's array may already hold data, so offsets are counted from its size on entry. A
    // sequence begun in an earlier call and finished before any new data gets offset 0.
    const qsizetype dataBefore = data.size();
    const char *at = bytes.data();
    const char *const end = at + bytes.size();
    while (at < end) {
        if (m_state == State::Data) {
            // Runs of plain data go across in one piece.
            const auto *iac = static_cast<const char *>(std::memchr(at, IAC, size_t(end - at)));
            const char *runEnd = iac ? iac : end;
            data.append(at, runEnd - at);
            at = runEnd;
            if (iac) {
                m_state = State::Iac;
                ++at;
            }
            continue;
        }
        const auto byte = static_cast<uchar>(*at++);
        const qsizetype offset = data.size() - dataBefore;
        switch (m_state) {
        // Never reached, since the branch above handles this state and continues; it keeps the
        // switch complete.
        case State::Data:
            break;
        case State::Iac:
            if (byte == IAC) {
                data.append(char(IAC));
                m_state = State::Data;
            } else {
                command(byte, offset, sequences);
            }
            break;
        case State::Verb:
            m_current.option = byte;
            m_current.at = offset;
            sequences.append(std::move(m_current));
            reset();
            break;
        case State::SubOption:
            m_current.option = byte;
            m_state = State::SubData;
            break;
        case State::SubData:
            if (byte == IAC) {
                m_state = State::SubIac;
            } else if (m_current.payload.size() < telnetPayloadLimit) {
                m_current.payload.append(char(byte));
            } else {
                // Bytes over the limit are dropped but the state stays, so the closing IAC SE is
                // still found and the rest of the payload is not taken for data.
                m_current.damaged = true;
            }
            break;
        case State::SubIac:
            if (byte == IAC) {
                // A doubled 0xFF counts as one byte towards the limit.
                if (m_current.payload.size() < telnetPayloadLimit)
                    m_current.payload.append(char(IAC));
                else
                    m_current.damaged = true;
                m_state = State::SubData;
            } else {
                // SE ends it; any other command ends it too, broken off, and then counts as
                // that command.
                m_current.damaged = m_current.damaged || byte != SE;
                m_current.at = offset;
                sequences.append(std::move(m_current));
                reset();
                // This comes after reset(), which would otherwise wipe the state command() sets.
                // IAC SB 44 1 IAC WILL 0 gives a damaged sub-negotiation with payload 1, then a
                // negotiation WILL 0.
                if (byte != SE)
                    command(byte, offset, sequences);
            }
            break;
        }
    }
}

void TelnetParser::command(uchar byte, qsizetype at, QList<Sequence> &sequences)
{
    m_current = {};
    switch (byte) {
    case WILL:
    case WONT:
    case DO:
    case DONT:
        m_current.kind = Sequence::Kind::Negotiation;
        m_current.code = byte;
        // Nothing is reported yet: the option byte is still to come, perhaps in a later feed(),
        // which then fills in the offset.
        m_state = State::Verb;
        return;
    case SB:
        m_current.kind = Sequence::Kind::SubNegotiation;
        m_current.code = SB;
        m_state = State::SubOption;
        return;
    default:
        m_current.kind = Sequence::Kind::Command;
        m_current.code = byte;
        m_current.at = at;
        sequences.append(std::move(m_current));
        reset();
        return;
    }
}

} // namespace serial
