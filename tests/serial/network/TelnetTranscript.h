// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "serial/network/TelnetParser.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

// Feeds bytes to one TelnetParser in the pieces given and writes down what came out, in
// order, one entry per item: "data 61 ff", "DO 44", "WILL 0", "SB 44: 65 00 00 25 80",
// "SB 44 damaged: 01", "CMD f1". Data that came out of several feeds with nothing between
// is one entry, so the transcript does not depend on where the bytes were cut.
class TelnetTranscript {
public:
    void feed(QByteArrayView piece)
    {
        QByteArray data;
        QList<serial::TelnetParser::Sequence> sequences;
        m_parser.feed(piece, data, sequences);
        qsizetype taken = 0;
        for (const auto &sequence : sequences) {
            addData(QByteArrayView(data).sliced(taken, sequence.at - taken));
            taken = sequence.at;
            m_entries.append(describe(sequence));
            m_dataOpen = false;
        }
        addData(QByteArrayView(data).sliced(taken));
    }

    // Cuts `bytes` at the given offsets (ascending) and feeds the pieces.
    void feedCut(QByteArrayView bytes, const QList<qsizetype> &cuts)
    {
        qsizetype from = 0;
        for (const qsizetype cut : cuts) {
            feed(bytes.sliced(from, cut - from));
            from = cut;
        }
        feed(bytes.sliced(from));
    }

    const QStringList &entries() const { return m_entries; }
    bool inSequence() const { return m_parser.inSequence(); }

    static QString describe(const serial::TelnetParser::Sequence &sequence)
    {
        using Kind = serial::TelnetParser::Sequence::Kind;
        switch (sequence.kind) {
        case Kind::Negotiation: {
            const char *verb = sequence.code == 251   ? "WILL"
                               : sequence.code == 252 ? "WONT"
                               : sequence.code == 253 ? "DO"
                                                      : "DONT";
            return QStringLiteral("%1 %2").arg(QLatin1StringView(verb)).arg(sequence.option);
        }
        case Kind::SubNegotiation:
            return QStringLiteral("SB %1%2: %3")
                .arg(sequence.option)
                .arg(sequence.damaged ? QStringLiteral(" damaged") : QString())
                .arg(QString::fromLatin1(sequence.payload.toHex(' ')));
        case Kind::Command:
            return QStringLiteral("CMD %1").arg(sequence.code, 2, 16, QLatin1Char('0'));
        }
        return {};
    }

private:
    void addData(QByteArrayView data)
    {
        if (data.isEmpty())
            return;
        if (m_dataOpen) {
            m_entries.last() +=
                QLatin1Char(' ') + QString::fromLatin1(data.toByteArray().toHex(' '));
        } else {
            m_entries.append(QStringLiteral("data ") +
                             QString::fromLatin1(data.toByteArray().toHex(' ')));
            m_dataOpen = true;
        }
    }

    serial::TelnetParser m_parser;
    QStringList m_entries;
    bool m_dataOpen = false;
};
