// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "serial/line/Line.h"
#include "serial/line/LineSettings.h"
#include "serial/line/PortAddress.h"
#include "serial/ports/DeviceIdentity.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace serial {

class NetworkLine;
class ReturnWatch;

// The open port's line as the control sees it: one line that goes away and comes back. While
// the line is there it passes everything through. When it goes, it says so once
// (disconnected()), and, if asked to, waits for the same line to come back and opens it again
// with the settings it has by then, on the same terms as the first open (another program's
// hold is honoured); the bytes that waited in the line that went stay ahead of what the new
// one brings, within the receive limit.
//
// Where it stands:
// - Open: the line is there.
// - Lost: it went and is not waited for (reconnecting is off), until the port is closed.
// - GivenUp: it went and cannot come back by itself, until the port is closed: a
//   pseudo-terminal named as itself, whose number the kernel gives the next terminal opened.
// - Away: it went and is waited for (ReturnWatch): its name, or its server, is watched.
// - Reopening: it seems back and is being opened; a server's telnet negotiation runs on the
//   event loop meanwhile, within networkOpenTimeout, never inside anyone's call.
// - Refused: something is under its name that is not taken: another device, or the device
//   itself while another program holds it or it cannot be opened yet. The name is watched,
//   and for the device itself its own node and lock files too (not the node's folder), for
//   whoever holds it letting it go.
// Away, Reopening and Refused lead to one another as the watch and the tries find, and to Open
// once it is back; each change that shows (awayText()) is told by awayChanged(), and stderr
// says it, with the time where the line goes and comes.
class ReturningLine final : public Line {
    Q_OBJECT

public:
    enum class State { Open, Lost, GivenUp, Away, Reopening, Refused };

    struct Options {
        bool reconnect = true; // wait for the line when it goes, else leave it Lost
        SystemFiles files;     // where a device's identity is read from
    };

    // Takes over `line`, just opened on what `address` names with `settings` and room for
    // `receiveLimit` received bytes; the device it leads to now is the one that is waited for.
    ReturningLine(std::unique_ptr<Line> line, const PortAddress &address,
                  const LineSettings &settings, qint64 receiveLimit, Options options);
    ~ReturningLine() override;

    State state() const { return m_state; }
    // How the window may say where the line stands while it is not there: "COM2 is away; it
    // will be opened again when it returns". "" while it is there, or lost unwaited for.
    QString awayText() const;
    // Why nothing can be sent while the line is not there: "the device was disconnected; it
    // will be opened again when it returns".
    QString whyNotThere() const;

    // Not there: anything but Open.
    bool isDisconnected() const override { return m_state != State::Open; }
    // While the line is not there, the settings are kept for the line that comes back.
    void setSettings(const LineSettings &settings) override;
    qint64 bytesAvailable() const override;
    QByteArray peek(qint64 count) override;
    void skip(qint64 count) override;
    void clearReceived() override;
    void setReceiveLimit(qint64 limit) override;
    qint64 bytesToWrite() const override;
    void write(QByteArrayView bytes) override;

signals:
    // awayText() changed while the line is not there.
    void awayChanged();
    // The line that went is back and open again.
    void back();

private:
    enum class Refusal { None, OtherDevice, Held, Unusable };

    void attach(std::unique_ptr<Line> line);
    void onLineDisconnected();
    // One try answers every sign that came meanwhile, from the loop.
    void scheduleTry();
    void tryReturn();
    void tryDevice();
    void tryServer();
    void onServerFailed();
    void reopened(std::unique_ptr<Line> line);
    // Away or Refused (for `refusal`, with `why` for stderr); `node`: the device's node, watched
    // for its holder. Tells of what shows, once for each change.
    void wait(Refusal refusal, const QString &why = {}, const QString &node = {});
    void onWatchChanged();
    void tellAway();
    // Room in the receive buffer for the line, beside the bytes kept from lines that went.
    qint64 lineLimit() const;
    // Room for the line that comes back, beside those and what the one that went still holds.
    qint64 returnLimit() const;
    // "COM2 (/dev/ttyUSB0)", escaped for stderr.
    QByteArray shownLabel() const;

    PortAddress m_address;
    LineSettings m_settings;
    qint64 m_limit = 0;
    Options m_options;
    DeviceIdentity m_identity; // the device as it was opened
    State m_state = State::Open;
    Refusal m_refusal = Refusal::None;
    QString m_reported;  // the refusal stderr told last
    QString m_awayShown; // the awayText() last told
    bool m_tryQueued = false;
    std::unique_ptr<Line> m_line;             // the line, or the one that went
    QByteArray m_kept;                        // received on lines that went, not taken yet
    std::unique_ptr<ReturnWatch> m_watch;     // while waited for
    std::unique_ptr<NetworkLine> m_reopening; // a server's line being opened
};

} // namespace serial
