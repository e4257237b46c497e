// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QStringList>

// What a telnet server may send, and what the parser must make of it (as TelnetTranscript
// writes it down). The parser's test runs each case cut at every point; the fuzzer starts
// from these inputs. An input that once broke the parser stays here as a case.
struct TelnetCase {
    const char *name;
    QByteArray bytes;
    // One entry for each event, in order. Options are in decimal and bytes in hex: 0xFF 0xFB 0x2C
    // becomes "WILL 44". Neighbouring data bytes form one entry, and a doubled 0xFF counts as one
    // byte of it.
    QStringList transcript;
    // True where the input stops inside a sequence. Data before that point is still expected, as
    // in "a" and a lone 0xFF, which gives "data 61".
    bool endsInSequence = false;
};

// QByteArray made from a literal alone stops at the first zero byte, so an input that needs one
// also passes its length, like the 3 of DO BINARY. Some literals are split because a hex escape
// takes in each hex digit that follows: "\xFFb" would be read as one escape.
inline QList<TelnetCase> telnetCases()
{
    // Longer than the 256 payload bytes that the transcripts keep. Of the 300, the last 44 are
    // dropped and the entry is marked damaged, but the parser must still find the end of the
    // sub-negotiation, so that the "e" behind it is data again. The row with 600 bytes of 0xFF
    // comes to 300 as well once the pairs are undone, so the limit counts bytes after that step.
    const QByteArray longPayload(300, 'a');
    return {
        {"plain data", "abc", {"data 61 62 63"}},
        {"nothing", QByteArray(), {}},
        {"doubled 0xFF",
         QByteArray("a\xFF\xFF"
                    "b"),
         {"data 61 ff 62"}},
        {"two doubled 0xFF in a row", QByteArray("\xFF\xFF\xFF\xFF"), {"data ff ff"}},
        {"WILL", QByteArray("\xFF\xFB\x2C"), {"WILL 44"}},
        {"WONT", QByteArray("\xFF\xFC\x03"), {"WONT 3"}},
        {"DO BINARY", QByteArray("\xFF\xFD\x00", 3), {"DO 0"}},
        {"DONT", QByteArray("\xFF\xFE\x01"), {"DONT 1"}},
        {"negotiation of option 255", QByteArray("\xFF\xFB\xFF"), {"WILL 255"}},
        {"ser2net's greeting",
         QByteArray("\xFF\xFB\x03\xFF\xFD\x03\xFF\xFB\x01\xFF\xFE\x01\xFF\xFD\x00\xFF\xFB\x00"
                    "\xFF\xFD\x2C",
                    21),
         {"WILL 3", "DO 3", "WILL 1", "DONT 1", "DO 0", "WILL 0", "DO 44"}},
        {"SET-BAUDRATE answer",
         QByteArray("\xFF\xFA\x2C\x65\x00\x00\x25\x80\xFF\xF0", 10),
         {"SB 44: 65 00 00 25 80"}},
        {"answer with doubled 0xFF in its value",
         QByteArray("\xFF\xFA\x2C\x65\x00\x00\xFF\xFF\xFF\xFF\xFF\xF0", 12),
         {"SB 44: 65 00 00 ff ff"}},
        {"NOTIFY-MODEMSTATE all lines",
         QByteArray("\xFF\xFA\x2C\x6B\xFF\xFF\xFF\xF0"),
         {"SB 44: 6b ff"}},
        {"empty sub-negotiation", QByteArray("\xFF\xFA\x2C\xFF\xF0"), {"SB 44: "}},
        {"data around a sub-negotiation",
         QByteArray("x\xFF\xFA\x2C\x70\x01\xFF\xF0"
                    "y"),
         {"data 78", "SB 44: 70 01", "data 79"}},
        {"data, 0xFF and a negotiation",
         QByteArray("\xFF\xFF\xFF\xFD\x00\xFF\xFF"
                    "z",
                    8),
         {"data ff", "DO 0", "data ff 7a"}},
        {"NOP and GA",
         QByteArray("a\xFF\xF1"
                    "b\xFF\xF9"),
         {"data 61", "CMD f1", "data 62", "CMD f9"}},
        {"stray SE", QByteArray("\xFF\xF0"), {"CMD f0"}},
        {"sub-negotiation broken off by a negotiation",
         QByteArray("\xFF\xFA\x2C\x6B\x10\xFF\xFB\x00q", 9),
         {"SB 44 damaged: 6b 10", "WILL 0", "data 71"}},
        {"sub-negotiation broken off by a command",
         QByteArray("\xFF\xFA\x2C\x01\xFF\xF1k"),
         {"SB 44 damaged: 01", "CMD f1", "data 6b"}},
        {"overlong sub-negotiation is cut",
         QByteArray("\xFF\xFA\x2C") + longPayload + QByteArray("\xFF\xF0") + "e",
         {"SB 44 damaged: " + QString::fromLatin1(longPayload.first(256).toHex(' ')), "data 65"}},
        {"overlong sub-negotiation of 0xFF",
         QByteArray("\xFF\xFA\x2C") + QByteArray(600, '\xFF') + QByteArray("\xFF\xF0"),
         {"SB 44 damaged: " + QString::fromLatin1(QByteArray(256, '\xFF').toHex(' '))}},
        {"data then a lone IAC at the end", QByteArray("a\xFF"), {"data 61"}, true},
        {"unfinished sub-negotiation", QByteArray("\xFF\xFA\x2C\x65\x00"), {}, true},
        {"unfinished negotiation", QByteArray("\xFF\xFD"), {}, true},
    };
}
