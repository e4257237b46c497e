// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "serial/capture/CaptureEscape.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QRegularExpression>
#include <QString>

// A capture file read back: its records, and the bytes each way once unescaped.
struct CaptureFile {
    // One line of the capture: the time, the kind and the payload, split at the first two blanks.
    struct Record {
        QByteArray time;
        QByteArray kind;
        QByteArray payload; // as written
        QByteArray bytes;   // unescaped
    };

    explicit CaptureFile(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            problems << QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
            return;
        }
        text = file.readAll();
        // A last line cut off before its line end is only reported here; the loop below leaves it
        // out of the records and of tx and rx.
        if (!text.isEmpty() && !text.endsWith('\n'))
            problems << QStringLiteral("the last record has no line end");
        static const QRegularExpression rfc3339(QStringLiteral(
            "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}[+-]\\d\\d:\\d\\d$"));
        const QList<QByteArray> lines = text.split('\n');
        // Splitting "a\nb\n" gives "a", "b" and an empty piece after the last line end, so the
        // last piece is never a record.
        for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
            const QByteArray &line = lines.at(i);
            const qsizetype first = line.indexOf(' ');
            // Only the first two blanks divide the line: "T tx a b" has them at 1 and 4, which
            // gives the kind "tx" and the payload "a b". Without a second blank the payload is
            // empty.
            const qsizetype second = first < 0 ? -1 : line.indexOf(' ', first + 1);
            Record record;
            record.time = line.left(first);
            record.kind =
                second < 0 ? line.mid(first + 1) : line.mid(first + 1, second - first - 1);
            record.payload = second < 0 ? QByteArray() : line.mid(second + 1);
            if (first < 0 || !rfc3339.match(QString::fromLatin1(record.time)).hasMatch())
                problems << QStringLiteral("record %1 has no time: %2")
                                .arg(i)
                                .arg(QString::fromUtf8(line));
            // Every payload is escaped, the open record's too.
            const auto bytes = serial::unescapeCaptured(record.payload);
            // A record that does not unescape stays in the list with empty bytes, and adds nothing
            // to tx or rx.
            if (!bytes)
                problems << QStringLiteral("record %1 does not unescape").arg(i);
            else
                record.bytes = *bytes;
            if (record.kind == "tx")
                tx += record.bytes;
            else if (record.kind == "rx")
                rx += record.bytes;
            records << record;
        }
    }

    // Folds neighbours of the same kind, except events: tx, tx, rx, event, event gives tx, rx,
    // event, event.
    QList<QByteArray> kinds() const
    {
        QList<QByteArray> list;
        for (const Record &record : records) {
            if (list.isEmpty() || list.last() != record.kind || record.kind == "event")
                list << record.kind;
        }
        return list; // runs of tx or rx records count once: how reads fall is the kernel's
    }

    QByteArray text;
    QList<Record> records;
    QByteArray tx; // every tx payload unescaped, in order
    QByteArray rx;
    // What was wrong with the file, in the order found; parsing goes on after a bad record, so one
    // file may give several.
    QStringList problems;
};
