// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>

namespace demoline {

// The device's side of a session that serialtry captured (serialtry --capture, serialtry(1)):
// each send of the program's (a tx record) and what the device answered after it (the rx
// records up to the next send), with how long after the send each part came. The other records
// (open, settings, close, event) are not played.
struct Recording {
    struct Reply {
        std::chrono::microseconds after{0}; // from the send
        QByteArray bytes;
    };
    struct Exchange {
        int line = 0; // of its tx record in the capture, from 1
        QByteArray sent;
        QList<Reply> replies;
    };

    QList<Exchange> exchanges;
    // rx records before the first tx: nothing tells when the program is ready for them.
    int leadingReplies = 0;

    // Reads the capture at `path`. Throws automation::Error naming the file, the line and what is
    // wrong with it.
    static Recording read(const QString &path);
};

} // namespace demoline
