// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target: taking received bytes as text. The first byte is the character limit
// (0: none); the prefix taken must stay within the input, decode as QStringDecoder decodes
// it, hold no more characters than asked for and, without a limit, leave behind only the
// start of a character that more bytes could still complete.
#include "serial/control/Utf8Prefix.h"

#include <QList>
#include <QStringDecoder>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    if (size == 0)
        return 0;
    const qsizetype limit = bytes[0] % 32;
    const QByteArrayView input(reinterpret_cast<const char *>(bytes + 1), qsizetype(size - 1));

    const serial::Utf8Prefix prefix = serial::takeUtf8Prefix(input, limit);
    if (prefix.bytes < 0 || prefix.bytes > input.size())
        std::abort();
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    const QString expected = decoder.decode(input.first(prefix.bytes));
    if (prefix.text != expected)
        std::abort();
    if (limit > 0 && qsizetype(prefix.text.toUcs4().size()) > limit)
        std::abort();
    // Without a limit, what is left is at most the start of one character (up to 3 bytes) that
    // more bytes could still complete.
    if (limit == 0 && input.size() - prefix.bytes > 3)
        std::abort();
    // What is left is only ever the start of a character still waiting for its end.
    if (limit == 0 && serial::takeUtf8Prefix(input.sliced(prefix.bytes)).bytes != 0)
        std::abort();
    return 0;
}
