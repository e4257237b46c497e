// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "LineSettings.h"
#include "ModemChanges.h"
#include "serial/CommConstants.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>

#include <chrono>

namespace serial {

// An open line under the serial control: a device on this machine (DeviceLine) or a line on
// another one (NetworkLine). Whichever it is, the control's properties and events stay the
// same. Everything a line does runs on the event loop of the thread it lives in.
//
// Received bytes wait in the line, at most the receive limit it was opened with; what does
// not fit stays where it came from (the device, the socket, the server) until the program
// takes some. When the line is disconnected, what had arrived stays readable until it is
// destroyed. Destroying a line closes it: what was written goes out first, within
// closeBound(), and what is left then is dropped and reported by reportDropped().
class Line : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // The device or the server went away while open; sends are refused from then on.
    virtual bool isDisconnected() const = 0;

    // Throws automation::Error with the reason when the line does not take them; it keeps
    // the settings it had then.
    virtual void setSettings(const LineSettings &settings) = 0;

    virtual qint64 bytesAvailable() const = 0;
    virtual QByteArray peek(qint64 count) = 0;
    virtual void skip(qint64 count) = 0;
    // Empties what was received, and what the line holds for the program on its way. Bytes it
    // reads from the line to do so go to droppedUnread(). What the far end sends after the
    // emptying stays, also when it comes while the line still waits for the far end's answer.
    virtual void clearReceived() = 0;

    // Lets `limit` received bytes wait from now on; only ever raised while open.
    virtual void setReceiveLimit(qint64 limit) = 0;

    // Bytes handed to write() that have not gone out yet.
    virtual qint64 bytesToWrite() const = 0;
    // Throws automation::Error with the reason when the line does not take them.
    virtual void write(QByteArrayView bytes) = 0;

signals:
    void readyRead();
    // Everything written has gone out. Raised before readyRead() for any byte read after the
    // last of them was handed to the system, so that a reply never comes ahead of it.
    void allWritten();
    void modemLinesChanged(serial::ModemChanges changes);
    // Bytes read from the line and dropped by clearReceived() without ever waiting in the
    // line: the program never sees them, but they were received.
    void droppedUnread(const QByteArray &bytes);
    void disconnected();
};

// How long closing a line waits for `bytes` that have not gone out yet: their time on the line
// at the speed of `settings`, and closeDrainMargin. The same for a device and for a line on
// another machine, whose server sends them on at that speed too.
std::chrono::milliseconds closeBound(qint64 bytes, const LineSettings &settings);

// Says on stderr that closing `label` ("COM2 (/dev/ttyUSB0)") dropped `count` bytes because
// `taker` (the device, the server) took no more within `bound`.
void reportDropped(const QString &label, qint64 count, std::chrono::milliseconds bound,
                   const char *taker);

} // namespace serial
