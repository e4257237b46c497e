// SPDX-License-Identifier: GPL-3.0-or-later
#include "CaptureEscape.h"

#include <cstring>

namespace serial {

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

bool isContinuation(uchar byte)
{
    return (byte & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 sequence of a code point from U+00A0 up at the start of
// `bytes`, or 0. The ranges of the second byte are those that rule out overlong forms,
// surrogates and code points above U+10FFFF.
qsizetype printableSequence(QByteArrayView bytes)
{
    const auto lead = uchar(bytes[0]);
    qsizetype length = 0;
    uchar low = 0x80;
    uchar high = 0xBF;
    if (lead == 0xC2) {
        length = 2;
        low = 0xA0; // U+0080 to U+009F are the C1 controls
    } else if (lead >= 0xC3 && lead <= 0xDF) {
        length = 2;
    } else if (lead == 0xE0) {
        length = 3;
        low = 0xA0;
    } else if (lead >= 0xE1 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead == 0xF0) {
        length = 4;
        low = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (bytes.size() < length)
        return 0;
    const auto second = uchar(bytes[1]);
    if (second < low || second > high)
        return 0;
    for (qsizetype i = 2; i < length; ++i) {
        if (!isContinuation(uchar(bytes[i])))
            return 0;
    }
    return length;
}

bool isPlain(uchar byte)
{
    return byte >= 0x20 && byte <= 0x7E && byte != '\\';
}

// Whether one of the eight bytes of `word` is not plain: below 0x20, above 0x7E, or a backslash.
// Each test is exact for the word as a whole, which is all that is asked of it.
bool hasUnplainByte(quint64 word)
{
    constexpr quint64 ones = 0x0101010101010101ULL;
    constexpr quint64 highs = 0x8080808080808080ULL;
    const quint64 below = (word - ones * 0x20) & ~word & highs;
    const quint64 above = ((word + ones * (0x7F - 0x7E)) | word) & highs;
    const quint64 backslash = word ^ (ones * '\\');
    const quint64 isBackslash = (backslash - ones) & ~backslash & highs;
    return (below | above | isBackslash) != 0;
}

// The end of the run of plain bytes from `from`: eight at a time while they all are, which is
// how almost all of a device's text goes.
qsizetype plainRunEnd(const char *data, qsizetype from, qsizetype size)
{
    qsizetype end = from;
    for (quint64 word; end + 8 <= size; end += 8) {
        std::memcpy(&word, data + end, sizeof word);
        if (hasUnplainByte(word))
            break;
    }
    while (end < size && isPlain(uchar(data[end])))
        ++end;
    return end;
}

int hexValue(char digit)
{
    if (digit >= '0' && digit <= '9')
        return digit - '0';
    if (digit >= 'a' && digit <= 'f')
        return digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F')
        return digit - 'A' + 10;
    return -1;
}

} // namespace

QByteArray escapeCaptured(QByteArrayView bytes)
{
    QByteArray text;
    text.reserve(bytes.size() + bytes.size() / 4);
    appendEscaped(text, bytes);
    return text;
}

void appendEscaped(QByteArray &text, QByteArrayView bytes)
{
    const char *data = bytes.data();
    qsizetype i = 0;
    while (i < bytes.size()) {
        // Printable ASCII goes in runs, the common case by far.
        const qsizetype end = plainRunEnd(data, i, bytes.size());
        if (end > i) {
            text.append(data + i, end - i);
            i = end;
            continue;
        }
        const auto byte = uchar(data[i]);
        if (byte == '\\') {
            text += "\\\\";
            ++i;
        } else if (const qsizetype length = byte >= 0xC2 ? printableSequence(bytes.sliced(i)) : 0) {
            text.append(data + i, length);
            i += length;
        } else {
            const char escaped[] = {'\\', 'x', hexDigits[byte >> 4], hexDigits[byte & 0x0F]};
            text.append(escaped, sizeof escaped);
            ++i;
        }
    }
}

std::optional<QByteArray> unescapeCaptured(QByteArrayView text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        const auto byte = uchar(text[i]);
        if (byte != '\\') {
            if (byte < 0x20 || byte == 0x7F)
                return std::nullopt;
            bytes += char(byte);
            ++i;
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '\\') {
            bytes += '\\';
            i += 2;
            continue;
        }
        if (i + 3 >= text.size() || text[i + 1] != 'x')
            return std::nullopt;
        const int high = hexValue(text[i + 2]);
        const int low = hexValue(text[i + 3]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes += char(high << 4 | low);
        i += 4;
    }
    return bytes;
}

} // namespace serial
