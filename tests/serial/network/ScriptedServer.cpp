// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScriptedServer.h"

#include "serial/network/Telnet.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace telnet = serial::telnet;
namespace comport = serial::comport;

namespace {

// Small enough that a client's writes back up into its own buffers soon after the server stops
// reading.
constexpr int receiveBufferBytes = 4096;

} // namespace

// Binds and listens on the caller's thread, so the port is known and a client can connect as soon
// as this returns. Accepting, the script and the answers after it happen in run() on the other
// thread. A failure leaves m_port at 0, which isListening() reports, and starts no thread.
ScriptedServer::ScriptedServer(Script script) : m_script(std::move(script))
{
    // SOCK_CLOEXEC keeps a program started by the test from inheriting the listener and holding
    // the port open.
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0) {
        m_error = QStringLiteral("socket: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return;
    }
    // Accepted sockets take their receive buffer size from the listener, so it is set here, before
    // any client can connect.
    const int on = 1;
    ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(m_listener, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof(int));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in address is still 0, which lets the kernel pick a free one; getsockname() then
    // writes the chosen port back into address.
    if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 1) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        m_error = QStringLiteral("listening on 127.0.0.1: %1")
                      .arg(QString::fromLocal8Bit(strerror(errno)));
        return;
    }
    m_port = ntohs(address.sin_port);
    // Started last, because run() uses m_listener from its first line.
    m_thread = std::thread([this] { run(); });
}

ScriptedServer::~ScriptedServer()
{
    // Set before the shutdowns, so that the thread finds it set when one of them wakes it.
    m_ending = true;
    // Wakes the thread from accept(), recv() or send().
    if (m_listener >= 0)
        ::shutdown(m_listener, SHUT_RDWR);
    if (const int fd = m_connection.load(); fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
    if (m_thread.joinable())
        m_thread.join();
    // Closed only after the join, while no thread can still be in accept() on this descriptor.
    if (m_listener >= 0)
        ::close(m_listener);
}

QString ScriptedServer::url() const
{
    return QStringLiteral("rfc2217://127.0.0.1:%1").arg(m_port);
}

void ScriptedServer::run()
{
    int fd;
    do {
        fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR && !m_ending);
    if (fd < 0)
        return;
    // The connection is stored before m_ending is read, and the destructor sets m_ending before it
    // reads the connection. Whichever thread comes first, at least one of them sees the other's
    // value and shuts the socket down, so the join does not wait on a blocked recv().
    m_connection = fd;
    if (m_ending)
        ::shutdown(fd, SHUT_RDWR);
    Peer peer(*this, fd);
    m_script(peer);
    while (const auto sequence = peer.next())
        peer.answer(*sequence);
    m_connection = -1;
    ::close(fd);
}

bool ScriptedServer::Peer::send(QByteArrayView bytes)
{
    const char *at = bytes.data();
    qsizetype left = bytes.size();
    // A blocking send() may still take only part: of 10 bytes with 4 taken, at moves on by 4 and
    // left becomes 6. Empty input skips the loop and returns true, so a sequence that calls for no
    // answer does not look like a lost connection.
    while (left > 0) {
        if (ending())
            return false;
        // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would
        // end the whole test program.
        const ssize_t sent = ::send(m_fd, at, size_t(left), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        m_server.m_sent += sent;
        at += sent;
        left -= sent;
    }
    return true;
}

bool ScriptedServer::Peer::sendData(QByteArrayView data)
{
    return send(telnet::escaped(data));
}

std::optional<ScriptedServer::Sequence> ScriptedServer::Peer::next()
{
    // One read may bring line data alone, part of a sequence or several sequences. So it reads
    // until the queue holds one, and later calls take the others from the queue without reading.
    while (m_sequences.empty()) {
        char bytes[4096];
        const ssize_t got = ::recv(m_fd, bytes, sizeof bytes, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || ending())
            return std::nullopt;
        QList<Sequence> sequences;
        m_parser.feed(QByteArrayView(bytes, got), m_received, sequences);
        m_sequences.insert(m_sequences.end(), sequences.begin(), sequences.end());
    }
    Sequence sequence = std::move(m_sequences.front());
    m_sequences.pop_front();
    return sequence;
}

QByteArray ScriptedServer::Peer::answerTo(const Sequence &sequence)
{
    const auto taken = [](uchar option) {
        return option == telnet::option::Binary || option == telnet::option::SuppressGoAhead ||
               option == telnet::option::ComPort;
    };
    switch (sequence.kind) {
    case Sequence::Kind::Negotiation:
        switch (sequence.code) {
        case telnet::WILL:
            return telnet::negotiation(taken(sequence.option) ? telnet::DO : telnet::DONT,
                                       sequence.option);
        case telnet::DO:
            return telnet::negotiation(taken(sequence.option) ? telnet::WILL : telnet::WONT,
                                       sequence.option);
        default:
            return {};
        }
    case Sequence::Kind::SubNegotiation:
        if (sequence.option != telnet::option::ComPort || sequence.payload.isEmpty())
            return {};
        // The first payload byte is the command and the rest its value. The check for an empty
        // payload above covers both the index and sliced(1).
        return comport::command(uchar(sequence.payload[0]) + comport::serverOffset,
                                QByteArrayView(sequence.payload).sliced(1));
    case Sequence::Kind::Command:
        return {};
    }
    return {};
}

std::optional<ScriptedServer::Sequence> ScriptedServer::Peer::serveUntil(uchar code)
{
    while (auto sequence = next()) {
        // The cast matters where char is signed: a byte above 127 would be negative and never
        // equal code.
        if (sequence->kind == Sequence::Kind::SubNegotiation &&
            sequence->option == telnet::option::ComPort && !sequence->payload.isEmpty() &&
            uchar(sequence->payload[0]) == code)
            return sequence;
        if (!answer(*sequence))
            return std::nullopt;
    }
    return std::nullopt;
}

void ScriptedServer::Peer::echo()
{
    if (!m_received.isEmpty() && !sendData(m_received))
        return;
    for (; !m_sequences.empty(); m_sequences.pop_front()) {
        if (!answer(m_sequences.front()))
            return;
    }
    // Reads for itself because next() returns only when a sequence arrives, and line data alone
    // would wait there without being sent back.
    for (;;) {
        char bytes[4096];
        const ssize_t got = ::recv(m_fd, bytes, sizeof bytes, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || ending())
            return;
        // Holds this read's data only; m_received also has the earlier bytes, which would be
        // echoed again.
        QByteArray data;
        QList<Sequence> sequences;
        m_parser.feed(QByteArrayView(bytes, got), data, sequences);
        m_received += data;
        if (!data.isEmpty() && !sendData(data))
            return;
        for (const Sequence &sequence : sequences) {
            if (!answer(sequence))
                return;
        }
    }
}

// Only shuts the connection down. run() still owns the descriptor and closes it after the script
// returns, so a later next() ends quietly.
void ScriptedServer::Peer::hangUp()
{
    ::shutdown(m_fd, SHUT_RDWR);
}

bool ScriptedServer::Peer::ending() const
{
    return m_server.m_ending.load();
}
