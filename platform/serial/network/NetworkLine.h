// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ComPortExchange.h"
#include "Telnet.h"
#include "TelnetParser.h"
#include "serial/line/Line.h"
#include "serial/line/LineSettings.h"
#include "serial/line/LoopWait.h"
#include "serial/line/PortAddress.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QTcpSocket>

#include <deque>
#include <functional>
#include <memory>

namespace serial {

// A serial line on another machine, reached over TCP on the event loop of the thread it lives
// in: raw (tcp://, bytes as they are) or through telnet with RFC 2217's COM-PORT-OPTION
// (rfc2217://), where the server sets its device to the line settings given here.
//
// Opening, setSettings() and clearReceived() return once the server has answered, or throw,
// within a bound; they wait in a LoopWait, so the window keeps painting but no click runs a
// handler meanwhile. Everything else runs from the event loop.
//
// Received data waits here, at most `receiveLimit` bytes decoded; what does not fit stays in
// the socket, the kernel and the server until the program takes some. What the device sent
// before the server's last answer to the settings is dropped, as stale input is on a local
// device when it opens; until then the stream is read whatever its size, so the answers
// behind the data are seen. When the connection is disconnected, what had arrived stays
// readable until the line is destroyed.
//
// The server's own requests are answered on the same connection; a refusal goes once for
// each option, and no answer is queued while networkAnswerQueueLimit bytes of answers wait to
// be written, so a server that asks faster than it reads cannot fill the memory.
class NetworkLine final : public Line {
    Q_OBJECT

public:
    // Connects, negotiates and, for RFC 2217, has the server take `settings`, all within
    // networkOpenTimeout; `label` names the line in messages ("COM2 (rfc2217://host:2000)").
    // Throws automation::Error with the reason (refused, no such host, timed out, settings
    // refused), naming the host and port. `connection`, when given, is a socket connected to
    // the address, taken over in place of a connection of its own.
    NetworkLine(const PortAddress &address, const LineSettings &settings, qint64 receiveLimit,
                const QString &label, std::unique_ptr<QTcpSocket> connection = {},
                QObject *parent = nullptr);
    ~NetworkLine() override;

    // The connection was disconnected while open.
    bool isDisconnected() const override { return m_state == State::Disconnected; }
    // RFC 2217: the server takes `settings` (waits for its answers, as opening does; when it
    // refuses, it is asked to go back to the earlier ones); raw TCP: nothing to do.
    void setSettings(const LineSettings &settings) override;

    qint64 bytesAvailable() const override { return m_data.size(); }
    QByteArray peek(qint64 count) override { return m_data.first(qMin(count, m_data.size())); }
    void skip(qint64 count) override;
    void setReceiveLimit(qint64 limit) override;
    // Empties what was received; RFC 2217 also has the server discard what it holds (PURGE-
    // DATA) and waits for its answer, as opening does, dropping what was on its way before it
    // and keeping what follows it.
    void clearReceived() override;

    // Bytes handed to write() and not yet gone to the network (counting the escapes that
    // 0xFF bytes take); the telnet protocol's own bytes are not among them.
    qint64 bytesToWrite() const override;
    void write(QByteArrayView data) override;
    // Bytes of the telnet protocol (answers to the server, requests of our own) not yet gone
    // to the network.
    qint64 protocolBytesToWrite() const;

private:
    enum class State { Opening, Open, Disconnected };

    void open();
    // What was written goes out, within closeBound(); the rest is reported as dropped.
    void sendWhatWasWritten();

    bool telnet() const { return m_address.kind == PortAddress::Kind::Rfc2217; }
    QString server() const;
    // What the error texts of a server without RFC 2217 and without BINARY say.
    QString rawTcpHint() const;
    QString binaryRefused() const;

    // Hands bytes to the socket, keeping account of which are the program's and which the
    // protocol's. False when the socket did not take them all (it is not connected).
    bool queue(QByteArrayView bytes, bool user);
    qint64 queued(bool user) const;
    // An answer to the server's request, held back while too many wait to be written.
    void answer(uchar verb, uchar option);
    // Waits in m_wait until `done`, a failure, a refusal or the deadline; throws on the last
    // three.
    void waitFor(const std::function<bool()> &done, const std::function<QString()> &timeoutText,
                 QDeadlineTimer deadline);

    // Acknowledges what arrives at once rather than after the kernel's delay (40 ms), which a
    // server writing its answers in small pieces would otherwise wait for (Nagle's rule).
    void quickAck();
    void onConnected();
    void onSocketReadyRead();
    void onBytesWritten();
    void onSocketError(QAbstractSocket::SocketError error);
    void onSocketDisconnected();
    QString closedWhileOpening();
    qint64 rawAvailable() const;
    QByteArray readRaw(qint64 count);
    void takeFromSocket();
    // Data decoded from the stream: to the program, or dropped.
    void keep(QByteArrayView data);
    void handle(const TelnetParser::Sequence &sequence);
    void negotiate(uchar verb, uchar option);
    void comPortAnswer(QByteArrayView payload);
    void markDisconnected(const QString &why);
    // Data older than a purge, or than the server's last answer to the settings of an open,
    // is dropped.
    bool dropsData() const { return m_purging || m_settling; }

    std::unique_ptr<QTcpSocket> m_socket;
    bool m_adopted = false; // the socket was handed over, connected
    PortAddress m_address;
    QString m_label;
    State m_state = State::Opening;
    qint64 m_limit = 0;
    TelnetParser m_parser;
    // Taken when asked: BINARY and SUPPRESS-GO-AHEAD both ways, COM-PORT-OPTION on our side.
    telnet::Negotiation m_options{
        {telnet::option::Binary, telnet::option::SuppressGoAhead, telnet::option::ComPort},
        {telnet::option::Binary, telnet::option::SuppressGoAhead}};
    ComPortExchange m_comPort;
    LineSettings m_settings; // what the server has taken
    QByteArray m_data;       // received, decoded, waiting for the program
    QByteArray m_unread;     // what the socket held when the connection was lost
    bool m_takeScheduled = false;
    bool m_purging = false; // PURGE-DATA sent, its answer not yet here: drop data
    bool m_dataWritten = false;
    bool m_settling = false; // opening: the server's last answer to the settings not yet here
    QByteArray m_said;       // the first data bytes dropped while opening (networkOpeningDataKept)
    QString m_lost;          // why the connection went, once disconnected

    // What the socket holds to write, in runs of the program's bytes and the protocol's: each
    // run ends at a count of all bytes ever handed to the socket.
    struct Run {
        qint64 end = 0;
        bool user = false;
    };
    std::deque<Run> m_runs;
    qint64 m_queuedTotal = 0;
    bool m_answersHeldBack = false;

    QString m_refusal; // why the server made opening, or the settings, impossible

    LoopWait m_wait;   // opening, or inside setSettings() or clearReceived()
    QString m_failure; // the socket failed while opening
};

} // namespace serial
