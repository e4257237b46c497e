// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target: the telnet parser on whatever a server might send. The first byte picks
// how the rest is cut into pieces; the pieces must parse exactly as the whole does, the
// parser must never hold more than its limit, and data never outgrows its input.
#include "serial/network/TelnetParser.h"

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <cstdlib>

namespace {

using serial::TelnetParser;

struct Result {
    QByteArray data;
    QList<TelnetParser::Sequence> sequences; // `at` counted from the start of all data
};

void feed(TelnetParser &parser, QByteArrayView piece, Result &result)
{
    const qsizetype before = result.data.size();
    QList<TelnetParser::Sequence> sequences;
    parser.feed(piece, result.data, sequences);
    for (TelnetParser::Sequence &sequence : sequences) {
        if (sequence.at < 0 || before + sequence.at > result.data.size())
            std::abort();
        if (sequence.payload.size() > serial::telnetPayloadLimit)
            std::abort();
        sequence.at += before;
        result.sequences.append(std::move(sequence));
    }
    if (parser.held() > serial::telnetPayloadLimit)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    if (size == 0)
        return 0;
    const unsigned cutting = bytes[0];
    const QByteArrayView input(reinterpret_cast<const char *>(bytes + 1), qsizetype(size - 1));

    TelnetParser whole;
    Result once;
    feed(whole, input, once);
    if (once.data.size() > input.size())
        std::abort();

    // Pieces of 1 to 8 bytes, their sizes following the first byte's bits.
    TelnetParser cut;
    Result pieces;
    unsigned state = cutting | 1;
    for (qsizetype at = 0; at < input.size();) {
        state = state * 1103515245u + 12345u;
        const qsizetype n = qMin<qsizetype>(input.size() - at, 1 + (state >> 16) % 8);
        feed(cut, input.sliced(at, n), pieces);
        at += n;
    }
    if (pieces.data != once.data || pieces.sequences != once.sequences ||
        cut.inSequence() != whole.inSequence())
        std::abort();
    return 0;
}
