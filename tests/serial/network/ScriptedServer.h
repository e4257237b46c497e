// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "serial/network/TelnetParser.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <deque>
#include <functional>
#include <optional>
#include <thread>

// A telnet server with RFC 2217 on 127.0.0.1 that plays a script against the one client it
// accepts. The script runs on a thread of its own with blocking sockets, so the server sends,
// stalls or hangs up whatever the program under test is doing: one that talks before it
// answers, one that floods requests without reading, one that drops the connection in the
// middle of a setting. Its receive buffer is small, so a server that does not read soon
// leaves the client with what it wrote. The destructor ends the connection and the thread.
class ScriptedServer {
public:
    using Sequence = serial::TelnetParser::Sequence;

    // The server's side of the connection, as the script sees it.
    class Peer {
    public:
        // False once the connection is gone or the server is ending.
        bool send(QByteArrayView bytes);
        // Line data, each 0xFF doubled.
        bool sendData(QByteArrayView data);
        // The client's next telnet sequence; its line data goes to received(). Nothing once
        // the connection is gone.
        std::optional<Sequence> next();
        // The bytes of ser2net's answer: DO or WILL for BINARY, SUPPRESS-GO-AHEAD and
        // COM-PORT-OPTION, DONT or WONT for the rest; a COM-PORT-OPTION command comes back with
        // its own value; nothing for the rest.
        static QByteArray answerTo(const Sequence &sequence);
        bool answer(const Sequence &sequence) { return send(answerTo(sequence)); }
        // Answers the client until it sends COM-PORT-OPTION command `code`, which is returned
        // unanswered.
        std::optional<Sequence> serveUntil(uchar code);
        // Until the connection is gone: sends back the line data the moment it arrives, and
        // answers the rest as ser2net does. What came already (behind the last sequence the
        // script took) goes back first.
        void echo();
        // Closes the connection with a goodbye (FIN).
        void hangUp();
        bool ending() const;
        const QByteArray &received() const { return m_received; }

    private:
        friend class ScriptedServer;
        explicit Peer(ScriptedServer &server, int fd) : m_server(server), m_fd(fd) {}

        ScriptedServer &m_server;
        int m_fd;
        serial::TelnetParser m_parser;
        std::deque<Sequence> m_sequences;
        QByteArray m_received;
    };
    using Script = std::function<void(Peer &)>;

    // Listens at once; the script starts when a client connects. When the script returns,
    // the server goes on answering as ser2net does until the client goes.
    explicit ScriptedServer(Script script);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer &) = delete;
    ScriptedServer &operator=(const ScriptedServer &) = delete;

    bool isListening() const { return m_port != 0; }
    const QString &errorString() const { return m_error; }
    quint16 port() const { return m_port; }
    QString url() const;
    // Bytes sent to the client so far.
    qint64 bytesSent() const { return m_sent.load(); }

private:
    void run();

    Script m_script;
    int m_listener = -1;
    std::atomic<int> m_connection{-1};
    quint16 m_port = 0;
    QString m_error;
    std::atomic<bool> m_ending{false};
    std::atomic<qint64> m_sent{0};
    std::thread m_thread;
};
