// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReturningLine.h"

#include "ReturnWatch.h"
#include "automation/Error.h"
#include "serial/device/DeviceLine.h"
#include "serial/network/NetworkLine.h"
#include "serial/ports/DeviceHolders.h"

#include "serial/LogCategory.h"

namespace serial {

// Keeps one line usable across the loss and return of its device or server. Signals of m_line are
// passed on; when it disconnects and reconnecting is on, a ReturnWatch is made, whose hints go
// through scheduleTry() and tryReturn() to tryDevice() or tryServer(). A try that fails goes back
// to waiting, and one that succeeds ends in reopened(), which puts the new line in m_line's place.
// Until then m_line is still the lost line, so its unread bytes stay readable; after that they are
// in m_kept, which is read first.
ReturningLine::ReturningLine(std::unique_ptr<Line> line, const PortAddress &address,
                             const LineSettings &settings, qint64 receiveLimit, Options options)
    : m_address(address), m_settings(settings), m_limit(receiveLimit), m_options(std::move(options))
{
    // Taken while the device is still there: tryDevice() later compares what it finds under the
    // name with this.
    if (!address.isNetwork())
        m_identity = DeviceIdentity::of(address.path, m_options.files);
    attach(std::move(line));
}

ReturningLine::~ReturningLine()
{
    // The lines go first, while this one is whole; whatever they still say is no one's business.
    if (m_reopening)
        m_reopening->disconnect(this);
    m_reopening.reset();
    m_watch.reset();
    if (m_line)
        m_line->disconnect(this);
    m_line.reset(); // lets what was written go out first
}

// Takes ownership and makes `line` the current one. reopened() cuts the old line's connections
// first, so that only one line at a time is passed on.
void ReturningLine::attach(std::unique_ptr<Line> line)
{
    connect(line.get(), &Line::readyRead, this, &Line::readyRead);
    connect(line.get(), &Line::allWritten, this, &Line::allWritten);
    connect(line.get(), &Line::modemLinesChanged, this, &Line::modemLinesChanged);
    connect(line.get(), &Line::droppedUnread, this, &Line::droppedUnread);
    connect(line.get(), &Line::disconnected, this, &ReturningLine::onLineDisconnected);
    m_line = std::move(line);
    m_state = State::Open;
}

QString ReturningLine::awayText() const
{
    const QString &port = m_address.variable;
    QString text;
    switch (m_state) {
    case State::Open:
    // Lost lasts only when reconnecting is off; otherwise onLineDisconnected() moves on from it
    // before it returns.
    case State::Lost:
        return {};
    case State::GivenUp:
        return QStringLiteral("%1 went away and will not come back by itself; close it and open "
                              "it again")
            .arg(port);
    case State::Away:
    case State::Reopening:
        text = QStringLiteral("%1 is away; it will be opened again when it returns").arg(port);
        break;
    case State::Refused:
        switch (m_refusal) {
        case Refusal::Held:
            text = QStringLiteral("%1 is back but held by another program; it will be opened "
                                  "when that lets it go")
                       .arg(port);
            break;
        case Refusal::Unusable:
            text = QStringLiteral("%1 is back but cannot be opened yet; it will be tried again "
                                  "when it changes")
                       .arg(port);
            break;
        // wait() turns Refusal::None into State::Away, so under Refused only OtherDevice gets
        // here.
        case Refusal::None:
        case Refusal::OtherDevice:
            text = QStringLiteral("%1 is away, and another device is under its name; it will be "
                                  "opened again when its own returns")
                       .arg(port);
            break;
        }
        break;
    }
    if (m_watch && !m_watch->unwatched().isEmpty())
        text += QStringLiteral(" (no watch can be had: its name is looked at once a second)");
    return text;
}

QString ReturningLine::whyNotThere() const
{
    switch (m_state) {
    case State::Open:
        return {};
    case State::Lost:
        return QStringLiteral("the device was disconnected; close the port and open it again "
                              "once the device is back");
    case State::GivenUp:
        return QStringLiteral("the device was disconnected and will not come back by itself (a "
                              "pseudo-terminal that went is never the same device again); close "
                              "the port and open it again");
    // Away, Reopening and Refused: in each of them the watch is still at work.
    default:
        return QStringLiteral("the device was disconnected; it will be opened again when it "
                              "returns");
    }
}

QByteArray ReturningLine::shownLabel() const
{
    return m_address.label().toUtf8();
}

void ReturningLine::onLineDisconnected()
{
    // A connection may say so twice (the socket's error, then its end): it went once.
    if (m_state != State::Open)
        return;
    // Set before the signal, so that a second report is dropped above and a receiver that asks
    // whyNotThere() gets an answer.
    m_state = State::Lost;
    emit disconnected();
    if (!m_options.reconnect)
        return;
    if (m_identity.canNeverReturn()) {
        m_state = State::GivenUp;
        qCWarning(lcSerial,
                  "%s went away and will not come back by itself: a pseudo-terminal "
                  "that went is never the same device again, and the next terminal opened takes "
                  "its number; the port stays disconnected until it is closed",
                  shownLabel().constData());
        tellAway();
        return;
    }
    // The watch queues its first look, so connecting after its construction misses nothing.
    m_watch = std::make_unique<ReturnWatch>(m_address, m_identity.kernelDevice);
    connect(m_watch.get(), &ReturnWatch::maybeBack, this, &ReturningLine::scheduleTry);
    connect(m_watch.get(), &ReturnWatch::watchChanged, this, &ReturningLine::onWatchChanged);
    m_state = State::Away;
    qCWarning(lcSerial, "%s went away; it will be opened again when it returns",
              shownLabel().constData());
    // A watch that failed in the constructor had no one connected to hear of it, so it is reported
    // here. The tellAway() below then finds the text already shown and stays silent.
    if (!m_watch->unwatched().isEmpty())
        onWatchChanged();
    tellAway();
}

void ReturningLine::onWatchChanged()
{
    if (!m_watch)
        return;
    if (m_watch->unwatched().isEmpty())
        qCWarning(lcSerial, "%s is watched for again", shownLabel().constData());
    else
        qCWarning(lcSerial, "%s; its name is looked at once a second until a watch can be had",
                  qPrintable(m_watch->unwatched()));
    tellAway();
}

// Signals only when the wording differs from what was last shown. Going from Away to Reopening and
// back gives the same text, so repeated calls to a server that does not answer raise nothing.
void ReturningLine::tellAway()
{
    const QString text = awayText();
    if (text == m_awayShown)
        return;
    m_awayShown = text;
    emit awayChanged();
}

// Joins a burst of hints into one try: five events for one returning adapter, handled before the
// queued call runs, lead to a single tryReturn(). Queuing also keeps the try out of the watch's
// own signal, as reopened() destroys the watch.
void ReturningLine::scheduleTry()
{
    if (m_tryQueued)
        return;
    m_tryQueued = true;
    QMetaObject::invokeMethod(this, &ReturningLine::tryReturn, Qt::QueuedConnection);
}

void ReturningLine::tryReturn()
{
    // Cleared first, so that a hint arriving during the try queues another.
    m_tryQueued = false;
    // A hint may come late: the line may be open by now, or a call to the server under way, which
    // a second one would replace.
    if (m_state != State::Away && m_state != State::Refused)
        return;
    if (m_address.isNetwork())
        tryServer();
    else
        tryDevice();
}

void ReturningLine::tryDevice()
{
    const DeviceIdentity there = DeviceIdentity::of(m_address.path, m_options.files);
    if (there.node.isEmpty()) {
        wait(Refusal::None); // not back yet, or gone again
        return;
    }
    // Compared before anything is opened, so a different device that took over the name is not
    // touched.
    if (!m_identity.isSame(there)) {
        const QString other =
            m_identity.pseudoTerminal
                ? QStringLiteral("%1 leads to %2 through the link it had, a terminal that is not "
                                 "the pseudo-terminal that went")
                      .arg(printable(m_address.path), printable(m_options.files.shown(there.node)))
                : QStringLiteral("%1 is there now, not %2")
                      .arg(there.description(), m_identity.description());
        wait(Refusal::OtherDevice, other);
        return;
    }
    m_state = State::Reopening;
    try {
        // The new line is built before reopened() is entered. If its constructor throws, the old
        // line, its unread bytes and the watch are as they were, and a handler below goes back to
        // waiting.
        reopened(std::make_unique<DeviceLine>(m_address.path, m_settings, returnLimit(),
                                              m_address.label()));
    } catch (const DeviceOpenError &e) {
        switch (e.cause()) {
        // The node went between the look above and the opening; that counts as still away, not as
        // a refusal.
        case DeviceOpenError::Cause::Missing:
            wait(Refusal::None);
            break;
        case DeviceOpenError::Cause::Held:
            wait(Refusal::Held, e.text(), there.node);
            break;
        case DeviceOpenError::Cause::Denied:
        case DeviceOpenError::Cause::Other:
            wait(Refusal::Unusable, e.text(), there.node);
            break;
        }
    } catch (const automation::Error &e) {
        // It does not take the settings (yet).
        wait(Refusal::Unusable, e.text(), there.node);
    }
}

// Goes back to waiting after a try on a device, with the state, log and watch set to fit the
// outcome. `why` is logged only when it differs from the last one reported, so a device that stays
// held is logged once however often it is tried. Refusal::None forgets the last reason, and the
// same refusal after another absence is logged again.
void ReturningLine::wait(Refusal refusal, const QString &why, const QString &node)
{
    m_state = refusal == Refusal::None ? State::Away : State::Refused;
    m_refusal = refusal;
    if (refusal == Refusal::None) {
        m_reported.clear();
    } else if (why != m_reported) {
        m_reported = why;
        if (refusal == Refusal::OtherDevice)
            qCWarning(lcSerial, "%s: %s; it is left alone", shownLabel().constData(),
                      qPrintable(why));
        else
            qCWarning(lcSerial,
                      "%s is back, but cannot be opened: %s; it will be tried again when "
                      "that changes",
                      shownLabel().constData(), qPrintable(why));
    }
    // Only the device's own node, not every close in its folder; its closes only while another
    // program holds it, as a try that found it unusable closes it too.
    const QString shownNode = m_options.files.shown(node);
    const bool held = refusal == Refusal::Held;
    // If the node or its holding is new to the watch, this also queues one more look, which
    // catches a change made between the try and the arming.
    m_watch->watchDevice(shownNode, held,
                         held ? lockFilesFor(shownNode, m_options.files) : QStringList());
    tellAway();
}

void ReturningLine::tryServer()
{
    m_state = State::Reopening;
    m_reopening =
        std::make_unique<NetworkLine>(m_address, m_settings, returnLimit(), m_address.label(),
                                      NetworkLine::Opening::InBackground);
    // Ownership passes from m_reopening to m_line inside the new line's own signal; the object
    // lives on, so the signal can finish.
    connect(m_reopening.get(), &NetworkLine::opened, this,
            [this] { reopened(std::move(m_reopening)); });
    connect(m_reopening.get(), &NetworkLine::openFailed, this, &ReturningLine::onServerFailed);
}

void ReturningLine::onServerFailed()
{
    // It is the line whose signal runs this.
    m_reopening->disconnect(this);
    // Deleting it directly would destroy the object whose signal is still running.
    m_reopening.release()->deleteLater();
    m_state = State::Away;
    // Starts the timer for the next call; without this a server would not be tried again.
    m_watch->failed();
}

// Swaps the lines, and the order matters. Unread bytes are copied out before the old line is
// destroyed, and that line is disconnected first so that nothing it says while closing is passed
// on. Only received bytes move over; what the old line had not sent does not.
void ReturningLine::reopened(std::unique_ptr<Line> line)
{
    // Drops the opened and openFailed connections made in tryServer(); attach() then makes those
    // of a line in use.
    line->disconnect(this);
    m_kept += m_line->peek(m_line->bytesAvailable());
    m_line->disconnect(this);
    m_line.reset();
    m_watch.reset();
    m_reported.clear();
    m_refusal = Refusal::None;
    attach(std::move(line));
    // Matches the empty awayText() of an open line, so the next loss is told even if its wording
    // is the same.
    m_awayShown.clear();
    qCWarning(lcSerial, "%s is back and open again", shownLabel().constData());
    emit back();
}

// Room left for the current line once the kept bytes are counted: with a limit of 1000 and 300
// kept it is 700. It does not fall below 1, even when more is kept than a lowered limit allows.
qint64 ReturningLine::lineLimit() const
{
    return qMax<qint64>(1, m_limit - m_kept.size());
}

// The limit for a line about to replace m_line, whose unread bytes will join m_kept. With a limit
// of 1000, 100 kept and 300 unread it gives 600, which is what lineLimit() gives after the swap.
qint64 ReturningLine::returnLimit() const
{
    return qMax<qint64>(1, m_limit - m_kept.size() - m_line->bytesAvailable());
}

void ReturningLine::setSettings(const LineSettings &settings)
{
    if (m_state == State::Open) {
        // Applied before being stored: if the line throws, m_settings keeps the settings that were
        // in force.
        m_line->setSettings(settings);
        m_settings = settings;
        return;
    }
    // While the line is away this is all that is needed, as the next try builds its line from
    // m_settings.
    m_settings = settings;
    // A server being set up to the old ones is set up again, at once; a device that did not
    // take the old ones is tried with these.
    if (m_state == State::Reopening && m_reopening) {
        m_reopening->disconnect(this);
        m_reopening.release()->deleteLater();
        m_state = State::Away;
        // Goes round the timer, so the new settings are tried without sitting out the current
        // wait.
        scheduleTry();
    } else if (m_state == State::Refused && m_refusal == Refusal::Unusable) {
        scheduleTry();
    }
}

qint64 ReturningLine::bytesAvailable() const
{
    return m_kept.size() + m_line->bytesAvailable();
}

// Reads across the seam between old and new bytes without removing any: with 3 bytes kept, a count
// of 5 gives those 3 and then 2 from the line.
QByteArray ReturningLine::peek(qint64 count)
{
    if (m_kept.isEmpty())
        return m_line->peek(count);
    if (count <= m_kept.size())
        return m_kept.first(count);
    return m_kept + m_line->peek(count - m_kept.size());
}

void ReturningLine::skip(qint64 count)
{
    const qint64 fromKept = qMin(count, m_kept.size());
    if (fromKept > 0) {
        m_kept.remove(0, fromKept);
        // Bytes taken from m_kept free room under the shared limit, which the line is given at
        // once. Skipping 5 with 3 kept removes the 3, raises the line's limit by 3 and skips 2 in
        // the line.
        m_line->setReceiveLimit(lineLimit());
    }
    if (count > fromKept)
        m_line->skip(count - fromKept);
}

void ReturningLine::clearReceived()
{
    m_kept.clear();
    m_line->clearReceived();
}

void ReturningLine::setReceiveLimit(qint64 limit)
{
    m_limit = limit;
    // The limit covers kept and new bytes together, so the line gets only what m_kept leaves.
    m_line->setReceiveLimit(lineLimit());
}

qint64 ReturningLine::bytesToWrite() const
{
    return m_line->bytesToWrite();
}

void ReturningLine::write(QByteArrayView bytes)
{
    m_line->write(bytes);
}

} // namespace serial
