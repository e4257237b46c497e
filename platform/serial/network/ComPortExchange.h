// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "serial/line/LineSettings.h"
#include "serial/line/ModemChanges.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

namespace serial {

// RFC 2217's COM-PORT-OPTION on the client's side, apart from the connection: the line settings
// asked for one at a time, each once the server has answered the one before, the answers held
// against what was asked, and the server's modem-state notifications turned into the lines'
// changes. It sends nothing itself: the requests it returns go out on the connection.
class ComPortExchange {
public:
    // What one of the server's COM-PORT-OPTION sub-negotiations was.
    struct Answer {
        enum class Kind {
            Other,      // nothing asked for, or not understood
            Setting,    // the answer to a setting asked for
            Purge,      // the answer to PURGE-DATA
            ModemState, // NOTIFY-MODEMSTATE
        };
        Kind kind = Kind::Other;
        // Setting: what was asked ("SET-PARITY even") and, when the server took something
        // else, what it answered; empty when it took what was asked.
        QString asked;
        QString otherAnswer;
        // Setting: the next setting to ask for, when this answered the one asked first.
        QByteArray next;
        // ModemState: the changes it tells of, each line's once.
        ModemChanges changes;
    };

    // Starts asking for `settings`, forgetting what an earlier request still waits for;
    // returns the first request. One at a time: every request then carries the
    // acknowledgement of the answer before it, and a server that writes its answers in small
    // pieces without TCP_NODELAY is not held up by the delayed acknowledgement of the last one
    // (40 ms a setting on Linux).
    QByteArray askFor(const LineSettings &settings);
    // Settings asked for that the server has not answered yet.
    bool settingsPending() const { return !m_pending.isEmpty(); }
    // The first of them as a person reads it ("SET-DATASIZE 7"); empty when there is none.
    QString awaited() const;

    // `payload`: a COM-PORT-OPTION sub-negotiation of the server's, without the option byte.
    Answer take(QByteArrayView payload);

private:
    struct Pending {
        uchar code = 0;
        QByteArray value;
        QString what; // "SET-DATASIZE 7", for messages
    };

    ModemChanges modemState(uchar state);

    QList<Pending> m_pending;
    int m_modemState = -1; // last NOTIFY-MODEMSTATE, -1 before the first
};

} // namespace serial
