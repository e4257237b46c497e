// SPDX-License-Identifier: GPL-3.0-or-later
#include "NetworkLine.h"

#include "automation/Error.h"
#include "serial/CommConstants.h"
#include "serial/LogCategory.h"
#include "serial/ports/SystemFiles.h"

#include <QDeadlineTimer>
#include <QScopeGuard>
#include <QSignalBlocker>

#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <utility>

namespace serial {

using automation::Error;
using telnet::Side;
namespace option = telnet::option;

NetworkLine::NetworkLine(const PortAddress &address, const LineSettings &settings,
                         qint64 receiveLimit, const QString &label, Opening opening,
                         QObject *parent)
    : Line(parent), m_socket(std::make_unique<QTcpSocket>()), m_address(address), m_label(label),
      m_inBackground(opening == Opening::InBackground), m_limit(receiveLimit), m_settings(settings)
{
    connect(m_socket.get(), &QTcpSocket::connected, this, &NetworkLine::onConnected);
    connect(m_socket.get(), &QTcpSocket::readyRead, this, &NetworkLine::onSocketReadyRead);
    connect(m_socket.get(), &QTcpSocket::bytesWritten, this, &NetworkLine::onBytesWritten);
    connect(m_socket.get(), &QTcpSocket::errorOccurred, this, &NetworkLine::onSocketError);
    connect(m_socket.get(), &QTcpSocket::disconnected, this, &NetworkLine::onSocketDisconnected);
    m_settling = telnet();
    m_openingDeadline = QDeadlineTimer(networkOpenTimeout);
    m_socket->connectToHost(m_address.host, m_address.port);
    if (m_inBackground) {
        m_openingTimer.setSingleShot(true);
        connect(&m_openingTimer, &QTimer::timeout, this,
                [this] { failOpening(openingTimeoutText()); });
        m_openingTimer.start(networkOpenTimeout);
        return;
    }
    // The line is never made: the socket goes at once, without a word to this half-built one.
    auto failed = qScopeGuard([this] {
        m_socket->disconnect(this);
        m_socket->abort();
    });
    waitFor([this] { return advanceOpening(); }, [this] { return openingTimeoutText(); },
            m_openingDeadline);
    failed.dismiss();
    finishOpening();
}

NetworkLine::~NetworkLine()
{
    m_hangUp.reset();
    m_socket->disconnect(this);
    // Like closing a device: what was written still goes out, within the bound.
    if (m_state == State::Open)
        sendWhatWasWritten();
    m_socket->abort();
}

QString NetworkLine::server() const
{
    return QStringLiteral("%1 port %2").arg(m_address.host).arg(m_address.port);
}

QString NetworkLine::rawTcpHint() const
{
    return QStringLiteral("a raw TCP port is opened as tcp://%1")
        .arg(m_address.text.section(QStringLiteral("://"), 1));
}

QString NetworkLine::binaryRefused() const
{
    return QStringLiteral("%1 refuses telnet BINARY mode, without which bytes do not pass "
                          "unchanged")
        .arg(server());
}

bool NetworkLine::advanceOpening()
{
    if (m_stage == Stage::Connecting) {
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            return false;
        if (!telnet()) {
            m_stage = Stage::Done;
            return true;
        }
        for (const uchar opt : {option::Binary, option::ComPort})
            queue(m_options.request(Side::Ours, opt), false);
        queue(m_options.request(Side::Server, option::Binary), false);
        m_stage = Stage::Negotiating;
    }
    if (m_stage == Stage::Negotiating) {
        if (!m_options.isOn(Side::Ours, option::ComPort) ||
            !m_options.isOn(Side::Ours, option::Binary) ||
            !m_options.isOn(Side::Server, option::Binary))
            return false;
        queue(m_comPort.askFor(m_settings), false);
        m_stage = Stage::Setting;
    }
    if (m_stage == Stage::Setting) {
        if (m_comPort.settingsPending())
            return false;
        // Every line and every change; the server answers with the lines as they are now.
        // Written before the line is open, so that OutBufferSize has all its room for the
        // program.
        queue(comport::command(comport::SetModemStateMask, "\xFF"), false);
        m_socket->flush();
        m_stage = Stage::Done;
    }
    return true;
}

QString NetworkLine::openingTimeoutText() const
{
    const qint64 seconds = qMax<qint64>(1, networkOpenTimeout.count() / 1000);
    switch (m_stage) {
    case Stage::Connecting:
        return QStringLiteral("no connection to %1 within %2 s").arg(server()).arg(seconds);
    case Stage::Negotiating:
        return QStringLiteral("%1 did not take up RFC 2217 within %2 s (no answer to "
                              "COM-PORT-OPTION and BINARY); %3")
            .arg(server(), QString::number(seconds), rawTcpHint());
    case Stage::Setting:
    case Stage::Done:
        break;
    }
    return QStringLiteral("%1 did not answer %2 within %3 s")
        .arg(server(), m_comPort.awaited())
        .arg(seconds);
}

void NetworkLine::finishOpening()
{
    m_state = State::Open;
    m_hangUp.emplace(int(m_socket->socketDescriptor()), HangUpWatch::Kind::Socket);
    connect(&*m_hangUp, &HangUpWatch::hungUp, this, [this] {
        // From the loop: the watch that says so goes with the connection.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_state == State::Open)
                    markDisconnected(QStringLiteral("%1 closed the connection").arg(server()));
            },
            Qt::QueuedConnection);
    });
    // Whatever came with the answers.
    if (!m_data.isEmpty() || m_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &NetworkLine::onSocketReadyRead, Qt::QueuedConnection);
}

void NetworkLine::progress()
{
    m_wait.wake();
    if (!m_inBackground || m_state != State::Opening || m_openingStepQueued)
        return;
    // From the loop: whoever hears of the outcome may end the line.
    m_openingStepQueued = true;
    QMetaObject::invokeMethod(this, &NetworkLine::stepOpening, Qt::QueuedConnection);
}

void NetworkLine::stepOpening()
{
    m_openingStepQueued = false;
    if (m_state != State::Opening)
        return;
    if (const QString failure = m_failure.isEmpty() ? m_refusal : m_failure; !failure.isEmpty()) {
        failOpening(failure);
        return;
    }
    if (!advanceOpening())
        return;
    m_openingTimer.stop();
    finishOpening();
    emit opened();
}

void NetworkLine::failOpening(const QString &why)
{
    if (m_state != State::Opening)
        return;
    m_openingTimer.stop();
    m_socket->disconnect(this);
    m_socket->abort();
    m_state = State::Disconnected;
    m_lost = why;
    emit openFailed(why);
}

void NetworkLine::sendWhatWasWritten()
{
    // The server sends it on at the line's speed. For a raw TCP line that speed is the
    // server's own; the settings asked for are the best guess of it. Only the writing side is
    // waited on: what the server still sends is dropped anyway, and a socket error on the way
    // would end the connection before the count is taken.
    const QSignalBlocker quiet(m_socket.get());
    qint64 dropped = queued(true);
    const std::chrono::milliseconds bound = closeBound(dropped, m_settings);
    const QDeadlineTimer deadline(bound);
    while (dropped > 0 && !deadline.hasExpired() &&
           m_socket->state() == QAbstractSocket::ConnectedState) {
        while (m_socket->flush()) {
        }
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            break;
        dropped = queued(true);
        pollfd room{int(m_socket->socketDescriptor()), POLLOUT, 0};
        if (dropped > 0 && ::poll(&room, 1, int(qMax<qint64>(1, deadline.remainingTime()))) < 0 &&
            errno != EINTR)
            break;
    }
    if (dropped > 0)
        reportDropped(m_label, dropped, bound, "the server");
}

void NetworkLine::setSettings(const LineSettings &settings)
{
    if (!telnet() || m_state != State::Open)
        return;
    const auto take = [this](const LineSettings &wanted) {
        m_refusal.clear();
        queue(m_comPort.askFor(wanted), false);
        waitFor([this] { return !m_comPort.settingsPending(); },
                [&] {
                    return QStringLiteral("%1 did not answer %2 in time")
                        .arg(server(), m_comPort.awaited());
                },
                QDeadlineTimer(networkOpenTimeout));
    };
    try {
        take(settings);
    } catch (const Error &) {
        if (m_state != State::Open)
            throw;
        try {
            take(m_settings);
        } catch (const Error &) {
            // The first refusal is the one to report.
        }
        throw;
    }
    m_settings = settings;
}

void NetworkLine::waitFor(const std::function<bool()> &done,
                          const std::function<QString()> &timeoutText, QDeadlineTimer deadline)
{
    const auto finished = [&] {
        if (!m_failure.isEmpty())
            throw Error(m_failure);
        if (m_state == State::Disconnected)
            throw Error(m_lost);
        if (!m_refusal.isEmpty())
            throw Error(m_refusal);
        return done();
    };
    switch (m_wait.until(finished, deadline)) {
    case LoopWait::End::Done:
        return;
    case LoopWait::End::TimedOut:
        throw Error(timeoutText());
    case LoopWait::End::Quitting:
        throw Error(QStringLiteral("the program is ending; %1 was left").arg(server()));
    }
}

void NetworkLine::quickAck()
{
    const int on = 1;
    setsockopt(int(m_socket->socketDescriptor()), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

void NetworkLine::onConnected()
{
    quickAck();
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    const int fd = int(m_socket->socketDescriptor());
    const int idle = int(networkKeepAliveIdle.count());
    const int interval = int(networkKeepAliveInterval.count());
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &networkKeepAliveProbes, sizeof(int));
    // The socket keeps no more than the receive buffer holds; the rest waits in the kernel.
    m_socket->setReadBufferSize(qMax(m_limit, networkReadBufferFloor));
    progress();
}

void NetworkLine::onSocketReadyRead()
{
    if (m_wait.isWaiting())
        quickAck();
    m_takeScheduled = false;
    const qint64 before = m_data.size();
    takeFromSocket();
    if (m_data.size() > before)
        emit readyRead();
}

qint64 NetworkLine::rawAvailable() const
{
    return m_state == State::Disconnected ? m_unread.size() : m_socket->bytesAvailable();
}

QByteArray NetworkLine::readRaw(qint64 count)
{
    if (m_state != State::Disconnected)
        return m_socket->read(count);
    QByteArray bytes = m_unread.first(qMin(count, m_unread.size()));
    m_unread.remove(0, bytes.size());
    return bytes;
}

void NetworkLine::takeFromSocket()
{
    while (m_data.size() < m_limit && rawAvailable() > 0) {
        // Each raw byte gives at most one data byte, so this never overfills the buffer.
        const QByteArray raw = readRaw(m_limit - m_data.size());
        if (!telnet()) {
            m_data += raw;
            continue;
        }
        QByteArray data;
        QList<TelnetParser::Sequence> sequences;
        m_parser.feed(raw, data, sequences);
        qsizetype taken = 0;
        for (const TelnetParser::Sequence &sequence : sequences) {
            keep(QByteArrayView(data).sliced(taken, sequence.at - taken));
            taken = sequence.at;
            handle(sequence);
        }
        keep(QByteArrayView(data).sliced(taken));
    }
}

void NetworkLine::keep(QByteArrayView data)
{
    // Data dropped leaves the buffer as it was, so the loop above reads on to the answers.
    if (!dropsData()) {
        m_data += data;
    } else if (m_settling) {
        m_said += data.first(qMin(data.size(), networkOpeningDataKept - m_said.size()));
    } else if (!data.isEmpty()) {
        emit droppedUnread(data.toByteArray());
    }
}

void NetworkLine::skip(qint64 count)
{
    m_data.remove(0, qMin(count, m_data.size()));
    // Room again: what waits behind follows from the loop, not from inside the caller.
    if (rawAvailable() > 0 && !m_takeScheduled) {
        m_takeScheduled = true;
        QMetaObject::invokeMethod(this, &NetworkLine::onSocketReadyRead, Qt::QueuedConnection);
    }
}

void NetworkLine::setReceiveLimit(qint64 limit)
{
    m_limit = limit;
    skip(0);
}

void NetworkLine::clearReceived()
{
    m_data.clear();
    if (!telnet()) {
        QByteArray dropped;
        if (m_state == State::Disconnected)
            dropped = std::exchange(m_unread, {});
        else
            dropped = m_socket->read(m_socket->bytesAvailable());
        if (!dropped.isEmpty())
            emit droppedUnread(dropped);
        return;
    }
    // What is still in the socket is data older than the purge, between sequences that count.
    m_purging = true;
    takeFromSocket();
    if (m_state != State::Open) {
        m_purging = false;
        return;
    }
    // Until the server's answer comes, data on its way was sent before the purge, and is
    // dropped; what follows the answer, in the same read or later, is kept. Waiting for the
    // answer means that whatever the far end sends once this returns arrives.
    queue(comport::command(comport::PurgeData, QByteArray(1, char(comport::purge::Receive))),
          false);
    const auto answered = qScopeGuard([this] { m_purging = false; });
    waitFor([this] { return !m_purging; },
            [this] { return QStringLiteral("%1 did not answer PURGE-DATA in time").arg(server()); },
            QDeadlineTimer(networkOpenTimeout));
}

qint64 NetworkLine::bytesToWrite() const
{
    return queued(true);
}

qint64 NetworkLine::protocolBytesToWrite() const
{
    return queued(false);
}

bool NetworkLine::queue(QByteArrayView bytes, bool user)
{
    // The socket writes in order: whatever it no longer holds is the oldest.
    const qint64 gone = m_queuedTotal - m_socket->bytesToWrite();
    while (!m_runs.empty() && m_runs.front().end <= gone)
        m_runs.pop_front();
    // A lost connection is reported by whoever waits on it; nothing is written into it.
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        return false;
    const qint64 taken = m_socket->write(bytes.data(), bytes.size());
    if (taken > 0) {
        m_queuedTotal += taken;
        if (!m_runs.empty() && m_runs.back().user == user)
            m_runs.back().end = m_queuedTotal;
        else
            m_runs.push_back({m_queuedTotal, user});
    }
    return taken == bytes.size();
}

qint64 NetworkLine::queued(bool user) const
{
    const qint64 gone = m_queuedTotal - m_socket->bytesToWrite();
    qint64 start = gone;
    qint64 count = 0;
    for (const Run &run : m_runs) {
        if (run.end <= start)
            continue;
        if (run.user == user)
            count += run.end - start;
        start = run.end;
    }
    return count;
}

void NetworkLine::write(QByteArrayView data)
{
    const QByteArray wire = telnet() ? telnet::escaped(data) : data.toByteArray();
    if (!queue(wire, true))
        throw Error(m_socket->state() == QAbstractSocket::ConnectedState
                        ? m_socket->errorString()
                        : QStringLiteral("%1 is not connected").arg(server()));
    m_dataWritten = true;
}

void NetworkLine::onBytesWritten()
{
    if (m_dataWritten && queued(true) == 0) {
        m_dataWritten = false;
        emit allWritten();
    }
}

void NetworkLine::onSocketError(QAbstractSocket::SocketError error)
{
    if (m_state == State::Opening) {
        switch (error) {
        case QAbstractSocket::ConnectionRefusedError:
            m_failure = QStringLiteral("the connection to %1 was refused (nothing listens there)")
                            .arg(server());
            break;
        case QAbstractSocket::HostNotFoundError:
            m_failure = QStringLiteral("no such host: %1").arg(m_address.host);
            break;
        case QAbstractSocket::SocketTimeoutError:
            m_failure = QStringLiteral("timed out connecting to %1").arg(server());
            break;
        case QAbstractSocket::RemoteHostClosedError:
            m_failure = closedWhileOpening();
            break;
        default:
            m_failure = QStringLiteral("%1: %2").arg(server(), m_socket->errorString());
            break;
        }
        progress();
        return;
    }
    if (m_state == State::Open)
        markDisconnected(error == QAbstractSocket::RemoteHostClosedError
                             ? QStringLiteral("%1 closed the connection").arg(server())
                             : QStringLiteral("%1: %2").arg(server(), m_socket->errorString()));
}

QString NetworkLine::closedWhileOpening()
{
    // Servers often say why before they hang up ("port in use"): pass it on.
    takeFromSocket();
    const QByteArray &heard = m_settling ? m_said : m_data;
    QString said =
        QString::fromUtf8(heard.first(qMin(heard.size(), serverFarewellLimit))).simplified();
    said.removeIf([](QChar c) { return !c.isPrint(); });
    if (said.isEmpty())
        return QStringLiteral("%1 closed the connection while the line was being set up")
            .arg(server());
    return QStringLiteral("%1 closed the connection while the line was being set up, saying "
                          "\"%2\"")
        .arg(server(), said);
}

void NetworkLine::onSocketDisconnected()
{
    if (m_state == State::Opening) {
        if (m_failure.isEmpty())
            m_failure = closedWhileOpening();
        progress();
        return;
    }
    if (m_state == State::Open)
        markDisconnected(QStringLiteral("%1 closed the connection").arg(server()));
}

void NetworkLine::markDisconnected(const QString &why)
{
    // What arrived stays readable, also what the socket had not taken from the system while
    // its buffer was full; the socket itself goes, so nothing more is reported.
    m_hangUp.reset();
    if (m_socket->isOpen()) {
        m_unread = m_socket->readAll();
        const int fd = int(m_socket->socketDescriptor());
        char chunk[4096];
        for (ssize_t n; fd >= 0 && (n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT)) > 0;)
            m_unread.append(chunk, n);
    }
    m_socket->abort();
    m_state = State::Disconnected;
    m_lost = why;
    m_dataWritten = false;
    const qint64 before = m_data.size();
    // During a purge no answer comes now: what is left was sent before it, and goes.
    takeFromSocket();
    m_purging = false;
    progress();
    if (m_data.size() > before)
        emit readyRead();
    emit disconnected();
}

void NetworkLine::handle(const TelnetParser::Sequence &sequence)
{
    using Kind = TelnetParser::Sequence::Kind;
    if (sequence.kind == Kind::Negotiation) {
        negotiate(sequence.code, sequence.option);
    } else if (sequence.kind == Kind::SubNegotiation && sequence.option == option::ComPort &&
               !sequence.damaged) {
        comPortAnswer(sequence.payload);
    }
    // Other commands (NOP, GA, a break) and other options' sub-negotiations mean nothing to a
    // serial line.
}

void NetworkLine::negotiate(uchar verb, uchar opt)
{
    if (const std::optional<uchar> reply = m_options.receive(verb, opt))
        answer(*reply, opt);
    if (m_state == State::Opening) {
        if ((verb == telnet::WONT || verb == telnet::DONT) && opt == option::Binary)
            m_refusal = binaryRefused();
        else if (verb == telnet::DONT && opt == option::ComPort)
            m_refusal =
                QStringLiteral("%1 does not offer RFC 2217 (it refuses COM-PORT-OPTION); %2")
                    .arg(server(), rawTcpHint());
    }
    progress();
}

void NetworkLine::answer(uchar verb, uchar opt)
{
    if (queued(false) + 3 > networkAnswerQueueLimit) {
        if (!m_answersHeldBack)
            qCWarning(lcSerial,
                      "%s asks for more telnet answers than it reads; answers are held back "
                      "while %lld bytes of them wait",
                      qPrintable(printable(m_address.text)), qlonglong(networkAnswerQueueLimit));
        m_answersHeldBack = true;
        return;
    }
    queue(telnet::negotiation(verb, opt), false);
}

void NetworkLine::comPortAnswer(QByteArrayView payload)
{
    using Kind = ComPortExchange::Answer::Kind;
    const ComPortExchange::Answer answer = m_comPort.take(payload);
    switch (answer.kind) {
    case Kind::Other:
        return;
    case Kind::ModemState:
        if (answer.changes.any())
            emit modemLinesChanged(answer.changes);
        return;
    case Kind::Purge:
        m_purging = false;
        break;
    case Kind::Setting:
        if (!answer.otherAnswer.isEmpty() && m_refusal.isEmpty())
            m_refusal = QStringLiteral("%1 refused %2: it answered %3")
                            .arg(server(), answer.asked, answer.otherAnswer);
        if (!answer.next.isEmpty() && m_refusal.isEmpty())
            queue(answer.next, false);
        if (!m_comPort.settingsPending() && m_state == State::Opening)
            m_settling = false;
        break;
    }
    progress();
}

} // namespace serial
