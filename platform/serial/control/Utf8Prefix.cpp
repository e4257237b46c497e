// SPDX-License-Identifier: GPL-3.0-or-later
#include "Utf8Prefix.h"

#include <QStringDecoder>

namespace serial {

namespace {

// Length of the unit starting at `at`: a well-formed sequence, or a single byte that is
// not the start of one. 0 when the bytes up to the end are the beginning of a well-formed
// sequence still waiting for its remaining bytes.
qsizetype unitLength(QByteArrayView bytes, qsizetype at)
{
    const auto lead = static_cast<uchar>(bytes[at]);
    if (lead < 0x80)
        return 1;
    // Length and permitted second byte of each well-formed lead (Unicode table 3-7).
    qsizetype length = 0;
    uchar low = 0x80;
    uchar high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 1;
    }
    for (qsizetype k = 1; k < length; ++k) {
        if (at + k >= bytes.size())
            return 0;
        const auto next = static_cast<uchar>(bytes[at + k]);
        if (next < low || next > high)
            return 1;
        low = 0x80;
        high = 0xBF;
    }
    return length;
}

// How many bytes at the end wait for the rest of a character (0 to 3).
qsizetype incompleteTail(QByteArrayView bytes)
{
    for (qsizetype k = 1; k <= 3 && k <= bytes.size(); ++k) {
        if (unitLength(bytes, bytes.size() - k) == 0)
            return k;
    }
    return 0;
}

} // namespace

Utf8Prefix takeUtf8Prefix(QByteArrayView bytes, qsizetype maxChars)
{
    qsizetype end = 0;
    if (maxChars <= 0) {
        end = bytes.size() - incompleteTail(bytes);
    } else {
        for (qsizetype chars = 0; chars < maxChars && end < bytes.size(); ++chars) {
            const qsizetype length = unitLength(bytes, end);
            if (length == 0)
                break;
            end += length;
        }
    }
    // Stateless: the prefix never ends inside a character that could still complete, so a
    // decoder carrying state between reads would have nothing to carry (and Qt 6.4's stateful
    // UTF-8 decoder drops the byte after an interrupted sequence held from an earlier call).
    // A byte order mark is data on a serial line, not a header to strip.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    return {decoder.decode(bytes.first(end)), end};
}

} // namespace serial
