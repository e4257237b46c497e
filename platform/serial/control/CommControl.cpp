// SPDX-License-Identifier: GPL-3.0-or-later
#include "CommControl.h"

#include "OpenLine.h"
#include "Utf8Prefix.h"
#include "automation/Error.h"
#include "serial/LogCategory.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>

#include <algorithm>
#include <limits>

namespace serial {

using automation::Error;
using automation::Variant;

namespace {

// Posted to the control itself: deliver the next pending event.
const QEvent::Type deliveryEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// The host's events (OnAway, OnAwayEnded) wait among the program's, in their order, under codes
// that CommEvent never reads.
constexpr qint16 awayCode = -1;
constexpr qint16 awayEndedCode = -2;

QString nameOf(automation::DispId property)
{
    return QString::fromLatin1(propertyName(property));
}

// Builds the error without throwing it, so callers write "throw wrongType(...)" and the compiler
// sees that the path ends there.
Error wrongType(automation::DispId property, const Variant &value, const char *expected)
{
    return Error(QStringLiteral("Invalid value for %1: expected %2, got a value of type %3")
                     .arg(nameOf(property), QLatin1StringView(expected), value.typeName()));
}

// Turns a written value into a number from `lowest` to 32767. A type mismatch is reworded to name
// the property; another kind of exception from toInt16() passes through as it is.
qint16 int16In(automation::DispId property, const Variant &value, qint16 lowest)
{
    qint16 number = 0;
    try {
        number = value.toInt16();
    } catch (const automation::TypeMismatchError &) {
        throw wrongType(property, value, "a number");
    }
    // The upper bound needs no test, since a qint16 cannot exceed it. With `lowest` 1, writing 0
    // gives "0 is out of range (1 to 32767)".
    if (number < lowest)
        throw Error(QStringLiteral("Invalid value for %1: %2 is out of range (%3 to %4)")
                        .arg(nameOf(property))
                        .arg(number)
                        .arg(lowest)
                        .arg(std::numeric_limits<qint16>::max()));
    return number;
}

bool boolOf(automation::DispId property, const Variant &value)
{
    try {
        return value.toBool();
    } catch (const automation::TypeMismatchError &) {
        throw wrongType(property, value, "True or False");
    }
}

// How the capture names a line event; nullptr for the events that are not one.
const char *lineEventWord(qint16 code)
{
    switch (code) {
    case event::CtsChanged:
        return "cts";
    case event::DsrChanged:
        return "dsr";
    case event::CdChanged:
        return "cd";
    case event::Ring:
        return "ring";
    case event::EofReceived:
        return "eof";
    case event::DeviceDisconnected:
        return "disconnected";
    default:
        return nullptr;
    }
}

// These events are counted, so that three changes reach the program as three calls. queueEvent()
// keeps other codes at most once in the list.
bool isModemLineEvent(qint16 code)
{
    return code == event::CtsChanged || code == event::DsrChanged || code == event::CdChanged ||
           code == event::Ring;
}

} // namespace

CommControl::CommControl(Capture *capture, Traffic *traffic, CommOptions options, QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_capture(capture), m_traffic(traffic)
{
}

CommControl::~CommControl()
{
    // closePort() may still queue an away-ended event. With no sink there is nobody to call, and
    // Qt discards what is still posted to an object that is destroyed.
    m_sink = nullptr;
    // The line goes first, while the control it reports to is still whole.
    closePort();
}

Variant CommControl::get(automation::DispId property)
{
    // Holds event delivery back until the property has been read, even if an event loop runs
    // inside the read.
    const Call call(*this);
    switch (property) {
    case dispid::CommPort:
        return Variant::fromInt16(m_commPort);
    case dispid::InBufferSize:
        return Variant::fromInt16(m_inBufferSize);
    case dispid::InBufferCount:
        // Never above InBufferSize, so it fits.
        return Variant::fromInt16(static_cast<qint16>(waitingCount()));
    case dispid::InputLen:
        return Variant::fromInt16(m_inputLen);
    case dispid::OutBufferSize:
        return Variant::fromInt16(m_outBufferSize);
    // Stays True while the device is away: the line object is kept until closePort(), whatever
    // state the device is in.
    case dispid::PortOpen:
        return Variant::fromBool(m_line != nullptr);
    case dispid::RThreshold:
        return Variant::fromInt16(m_rThreshold);
    case dispid::Settings:
        return Variant(m_settings.toString());
    case dispid::OutData:
        throw Error(QStringLiteral("OutData is write-only and cannot be read"));
    // Reading has a side effect: the text returned leaves the receive buffer, so a second read
    // gives what follows it.
    case dispid::InData:
        return Variant(takeText());
    case dispid::CommEvent:
        return Variant::fromInt16(m_commEvent);
    case dispid::EOFEnable:
        return Variant::fromBool(m_eofEnable);
    case dispid::AwayText:
        return Variant(m_line ? m_line->awayText() : QString());
    default:
        throw Error(QStringLiteral("Unknown property id %1").arg(property));
    }
}

void CommControl::put(automation::DispId property, const Variant &value)
{
    const Call call(*this);
    switch (property) {
    case dispid::CommPort:
        setCommPort(int16In(property, value, 1));
        return;
    case dispid::InBufferSize:
        setInBufferSize(int16In(property, value, 1));
        return;
    case dispid::InBufferCount:
        // int16In() has already refused negative numbers, so this refuses 1 and above.
        if (int16In(property, value, 0) != 0)
            throw Error(QStringLiteral("Invalid value for InBufferCount: only 0, which empties "
                                       "the receive buffer, can be written (got %1)")
                            .arg(value.toInt16()));
        emptyReceiveBuffer();
        return;
    case dispid::InputLen:
        // 0 means no limit: takeText() then looks at everything that waits.
        m_inputLen = int16In(property, value, 0);
        return;
    case dispid::OutBufferSize:
        setOutBufferSize(int16In(property, value, 1));
        return;
    case dispid::PortOpen:
        setPortOpen(boolOf(property, value));
        return;
    case dispid::RThreshold:
        setRThreshold(int16In(property, value, 0));
        return;
    case dispid::Settings:
        if (value.type() != Variant::Type::Text)
            throw wrongType(property, value, "text such as \"9600,N,8,1\"");
        setSettings(value.toText());
        return;
    case dispid::OutData:
        // Text goes out as UTF-8 and a byte array unchanged. OutBufferSize is compared with the
        // bytes, not the characters: "é" needs room for two.
        if (value.type() == Variant::Type::Text)
            send(value.toText().toUtf8());
        else if (value.type() == Variant::Type::ByteArray)
            send(value.toByteArray().bytes());
        else
            throw wrongType(property, value, "text or a byte array");
        return;
    case dispid::InData:
    case dispid::CommEvent:
    case dispid::AwayText:
        throw Error(QStringLiteral("%1 is read-only and cannot be written").arg(nameOf(property)));
    case dispid::EOFEnable:
        m_eofEnable = boolOf(property, value);
        return;
    default:
        throw Error(QStringLiteral("Unknown property id %1").arg(property));
    }
}

void CommControl::load(QByteArrayView savedState)
{
    Q_UNUSED(savedState);
    initNew();
}

// Closes the port before the fields change, because they are assigned here directly, past the
// setters that refuse a change while it is open. The sink is kept.
void CommControl::initNew()
{
    closePort();
    m_commPort = defaults::CommPort;
    m_inBufferSize = defaults::InBufferSize;
    m_outBufferSize = defaults::OutBufferSize;
    m_inputLen = defaults::InputLen;
    m_rThreshold = defaults::RThreshold;
    m_settings = LineSettings::parse(QString::fromLatin1(defaults::Settings));
    m_eofEnable = false;
    m_commEvent = 0;
}

void CommControl::advise(EventSink sink)
{
    // An empty sink is stored as a null pointer, which is what deliverNext() tests. The pointer is
    // shared so that a handler can replace the sink while it is being called.
    m_sink = sink ? std::make_shared<const EventSink>(std::move(sink)) : nullptr;
}

bool CommControl::event(QEvent *event)
{
    if (event->type() != deliveryEvent)
        return QObject::event(event);
    deliverNext();
    return true;
}

CommControl::Call::Call(CommControl &control) : m_control(control)
{
    // A count rather than a flag, because a property call can begin while another one still waits
    // in an event loop; the outermost call is the one that lets events through.
    ++m_control.m_calls;
}

CommControl::Call::~Call()
{
    // deliverNext() returns without rescheduling when it finds a call in progress, so events that
    // waited for this call would stay in the list if nothing were posted here.
    if (--m_control.m_calls == 0 && !m_control.m_pending.isEmpty())
        m_control.scheduleDelivery();
}

void CommControl::setPortOpen(bool open)
{
    if (open)
        openPort();
    else
        closePort();
}

void CommControl::openPort()
{
    if (m_line)
        throw Error(QStringLiteral("Port already open: %1").arg(m_address.label()));

    // Address and line stay local until the line is open. If openLine() throws, m_line and
    // m_address are as they were and the port still counts as closed.
    const PortAddress address = PortAddress::forPort(m_commPort);
    auto line = std::make_unique<ReturningLine>(
        openLine(address, m_settings, m_inBufferSize), address, m_settings, m_inBufferSize,
        ReturningLine::Options{m_options.reconnect, m_options.files});
    connect(line.get(), &Line::readyRead, this, &CommControl::onReadyRead);
    connect(line.get(), &Line::allWritten, this, [this] { raise(event::Send); });
    connect(line.get(), &Line::modemLinesChanged, this, &CommControl::onModemLinesChanged);
    // These bytes go to the capture alone: they do not count in m_seen and raise no event.
    connect(line.get(), &Line::droppedUnread, this,
            [this](const QByteArray &bytes) { m_capture.received(bytes); });
    connect(line.get(), &Line::disconnected, this, &CommControl::onLineDisconnected);
    connect(line.get(), &ReturningLine::awayChanged, this, [this] { raise(awayCode); });
    connect(line.get(), &ReturningLine::back, this, &CommControl::onLineBack);
    m_line = std::move(line);
    m_address = address;
    // The open record comes before onReadyRead() below, so that bytes already waiting are recorded
    // after the opening they belong to.
    m_capture.opened(portName(), address.text, capturedSettings());
    // A network line may bring bytes with the server's answers to its opening.
    onReadyRead();
}

void CommControl::onLineBack()
{
    // Queued, not delivered here: the handler runs from a later event, after the records and the
    // byte count below are up to date.
    raise(awayEndedCode);
    if (m_capture.capturing())
        m_capture.lineEvent("reconnected");
    // Records the settings now in force, including those setSettings() took while the device was
    // away without writing a settings record.
    m_capture.opened(portName(), m_address.text, capturedSettings());
    onReadyRead();
}

void CommControl::closePort()
{
    // Read before the line is destroyed, as the answer comes from the line itself.
    const bool shownAway = m_line && !m_line->awayText().isEmpty();
    if (m_line) {
        // Cut off first, so that signals the line emits while it is being destroyed do not reach a
        // control that is half-way through closing.
        m_line->disconnect(this);
        m_line.reset(); // lets what was written go out first
        m_capture.closed();
    }
    m_address = {};
    m_seen = 0;
    m_arrivals.clear();
    // Events of the closed line are not delivered any more. The away-ended event must be raised
    // after this, or it would be cleared with them.
    m_pending.clear();
    // The host hears that the wait is over.
    if (shownAway)
        raise(awayEndedCode);
}

void CommControl::setCommPort(qint16 port)
{
    // Writing the value already in force is accepted while the port is open, so a program may
    // repeat its setup without an error.
    if (m_line && port != m_commPort)
        throw Error(QStringLiteral("CommPort cannot be changed while the port is open (%1)")
                        .arg(m_address.label()));
    m_commPort = port;
}

void CommControl::setInBufferSize(qint16 size)
{
    if (m_line && size != m_inBufferSize)
        throw Error(QStringLiteral("InBufferSize cannot be changed while the port is open (%1)")
                        .arg(m_address.label()));
    m_inBufferSize = size;
}

void CommControl::setOutBufferSize(qint16 size)
{
    if (m_line && size != m_outBufferSize)
        throw Error(QStringLiteral("OutBufferSize cannot be changed while the port is open (%1)")
                        .arg(m_address.label()));
    m_outBufferSize = size;
}

void CommControl::setRThreshold(qint16 threshold)
{
    // The new threshold applies to what already waits: with 5 bytes in the buffer, going from 10
    // to 3 raises Receive at once, without another byte arriving.
    m_rThreshold = threshold;
    if (receiveDue())
        raise(event::Receive);
}

void CommControl::setSettings(const QString &text)
{
    // Parsed before anything is touched, so an exception from parse() leaves both the line and
    // m_settings unchanged.
    const LineSettings settings = LineSettings::parse(text);
    // A line that is not there takes them when it comes back.
    if (m_line && m_line->isDisconnected())
        m_line->setSettings(settings);
    // Settings equal to those in force are not sent to the line again and leave no record in the
    // capture.
    if (m_line && !m_line->isDisconnected() && settings != m_settings) {
        try {
            m_line->setSettings(settings);
        } catch (const Error &e) {
            throw Error(
                QStringLiteral("Cannot apply Settings \"%1\" to %2: %3; \"%4\" remain in force")
                    .arg(text, m_address.label(), e.text(), m_settings.toString()));
        }
        // Reached when the line has accepted the settings; after an exception above, the old ones
        // stay here and the message names them.
        m_settings = settings;
        m_capture.settingsChanged(capturedSettings());
        return;
    }
    m_settings = settings;
}

QString CommControl::capturedSettings() const
{
    return m_settings.toString().toLower();
}

void CommControl::emptyReceiveBuffer()
{
    if (!m_line)
        return;
    // A line that waits for the far end to empty it reads on meanwhile, and keeps what comes
    // after the emptying: those bytes are new.
    m_seen = 0;
    // Reset before clearReceived(), together with m_seen. Reset afterwards, they could wipe the
    // count of bytes that onReadyRead() had just taken in, and those would be recorded a second
    // time.
    m_arrivals.clear();
    m_line->clearReceived();
    m_line->setReceiveLimit(m_inBufferSize);
}

void CommControl::send(const QByteArray &bytes)
{
    if (!m_line)
        throw Error(QStringLiteral("Cannot send on %1: the port is not open").arg(portName()));
    if (m_line->isDisconnected())
        throw Error(
            QStringLiteral("Cannot send on %1: %2").arg(m_address.label(), m_line->whyNotThere()));
    // Tested after the port checks, so that sending nothing on a closed port is still an error,
    // while on an open one it leaves no tx record.
    if (bytes.isEmpty())
        return;
    // A send is taken whole or refused whole. With OutBufferSize 512 and 500 bytes still unwritten
    // there is room for 12, so 13 bytes are refused and none of them is written.
    const qint64 room = m_outBufferSize - m_line->bytesToWrite();
    if (bytes.size() > room)
        throw Error(QStringLiteral("Cannot send %1 bytes on %2: the transmit buffer "
                                   "(OutBufferSize %3) has room for %4 bytes; nothing was sent")
                        .arg(bytes.size())
                        .arg(portName())
                        .arg(m_outBufferSize)
                        .arg(qMax<qint64>(room, 0)));
    try {
        // Written before it is recorded, so that a write that throws leaves no tx record of bytes
        // that did not go out.
        m_line->write(bytes);
        m_capture.sent(bytes);
        if (m_traffic)
            emit m_traffic->sent(bytes, TrafficTime::now());
    } catch (const Error &e) {
        throw Error(QStringLiteral("Cannot send on %1: %2").arg(m_address.label(), e.text()));
    }
}

// Peeks first and drops afterwards just the bytes that the decoded text covers. What is left of
// the window, such as a character whose last bytes have not come, stays in the buffer for a later
// read.
QString CommControl::takeText()
{
    const qint64 waiting = waitingCount();
    if (waiting == 0)
        return {};
    // A character takes at most four bytes, so InputLen characters lie within this window.
    const qint64 window = m_inputLen > 0 ? qMin<qint64>(waiting, 4 * qint64(m_inputLen)) : waiting;
    const QByteArray peeked = peekWaiting(window);
    Utf8Prefix prefix = takeUtf8Prefix(peeked, m_inputLen);
    // With no traffic listener, or no text to report, the arrival time is not needed.
    if (!m_traffic || prefix.bytes == 0) {
        dropWaiting(prefix.bytes);
        return std::move(prefix.text);
    }
    // Bytes the line holds but has not reported yet came just now.
    const TrafficTime firstArrived =
        m_arrivals.empty() ? TrafficTime::now() : m_arrivals.front().at;
    // Must follow the reading of the front arrival's time, since dropping the bytes may remove
    // that entry.
    dropWaiting(prefix.bytes);
    emit m_traffic->taken(peeked.first(prefix.bytes), prefix.text, firstArrived);
    // The explicit move is needed because a member of a local object is not moved on return by
    // itself.
    return std::move(prefix.text);
}

qint64 CommControl::waitingCount() const
{
    return m_line ? m_line->bytesAvailable() : 0;
}

QByteArray CommControl::peekWaiting(qint64 count)
{
    // Needs an open line. Callers get here after waitingCount() gave more than 0, which it does
    // not do without one.
    return m_line->peek(count);
}

void CommControl::dropWaiting(qint64 count)
{
    if (count <= 0)
        return;
    m_line->skip(count);
    // Kept from going below 0 because the program may take bytes that onReadyRead() has not
    // counted yet: with 5 seen, dropping 8 leaves 0.
    m_seen = qMax<qint64>(0, m_seen - count);
    // Uses up arrivals from the oldest on. With entries of 4 and 6 bytes, dropping 5 removes the
    // first and leaves 5 in the second, so the front entry keeps the time of the oldest counted
    // byte still waiting.
    for (qint64 left = count; left > 0 && !m_arrivals.empty();) {
        Arrival &first = m_arrivals.front();
        const qint64 taken = qMin(left, first.count);
        first.count -= taken;
        left -= taken;
        if (first.count == 0)
            m_arrivals.pop_front();
    }
}

bool CommControl::receiveDue() const
{
    // A threshold of 0 turns Receive events off.
    return m_rThreshold > 0 && waitingCount() >= m_rThreshold;
}

// m_seen is how many of the waiting bytes, from the front, were handled by earlier calls. With 3
// seen and 8 waiting, the 5 bytes from offset 3 are new; they are recorded, searched and counted
// once, however often this is called.
void CommControl::onReadyRead()
{
    const qint64 waiting = waitingCount();
    if (waiting > m_seen) {
        const bool capturing = m_capture.capturing();
        // The bytes are copied out just when something looks at them; otherwise the count is
        // enough.
        if (capturing || m_eofEnable) {
            const QByteArray bytes = peekWaiting(waiting);
            const QByteArrayView arrived = QByteArrayView(bytes).sliced(m_seen);
            if (capturing)
                m_capture.received(arrived);
            // Raised once for a group of new bytes, even if it holds several such characters,
            // which stay in the buffer as data. The rx record above comes before the "eof" one.
            if (m_eofEnable && arrived.contains(eofCharacter))
                raise(event::EofReceived);
        }
        if (m_traffic)
            m_arrivals.push_back({waiting - m_seen, TrafficTime::now()});
        m_seen = waiting;
    }
    // Outside the test above, so a call without new bytes raises it too; queueEvent() keeps
    // repeats down to one.
    if (receiveDue())
        raise(event::Receive);
}

void CommControl::onLineDisconnected()
{
    // A Send event still waiting would tell the program after the loss that its data had gone out.
    removePending(event::Send);
    raise(event::DeviceDisconnected);
}

void CommControl::onModemLinesChanged(ModemChanges changes)
{
    // A line that did not change has a count of 0, which raise() ignores.
    raise(event::CtsChanged, changes.cts);
    raise(event::DsrChanged, changes.dsr);
    raise(event::CdChanged, changes.cd);
    raise(event::Ring, changes.rings);
}

void CommControl::raise(qint16 code, quint32 count)
{
    if (count == 0)
        return;
    // Recorded when the event happens, not when the program hears of it, so the capture keeps its
    // order even if a handler delays delivery or no sink is set.
    if (const char *word = lineEventWord(code)) {
        // Asks again before each record, so the loop ends early if the capture stops on the way.
        for (quint32 i = 0; i < count && m_capture.capturing(); ++i)
            m_capture.lineEvent(word);
    }
    queueEvent(code, count);
    scheduleDelivery();
}

void CommControl::queueEvent(qint16 code, quint32 count)
{
    if (!isModemLineEvent(code)) {
        // Moves the event to the end instead of adding a second: with Receive, CtsChanged waiting,
        // another Receive gives CtsChanged, Receive.
        removePending(code);
        m_pending.append({code, 1});
        return;
    }
    // Changes in a row share one entry: CtsChanged 2 followed by 1 more becomes 3. CTS, DSR, CTS
    // stays as three entries, which keeps their order.
    if (!m_pending.isEmpty() && m_pending.last().code == code) {
        m_pending.last().count = ModemChanges::sum(m_pending.last().count, count);
        return;
    }
    // Lines that keep moving while the handler does not return (it shows a message box) would
    // otherwise grow the list for as long as that lasts: from this length on, changes join the
    // latest of their line's that waits, still counted but no longer in their own place.
    if (m_pending.size() >= pendingEventLimit) {
        // Searched from the end to find the latest entry. A line with none waiting is still
        // appended below, past the limit, so its change is not lost.
        for (auto it = m_pending.rbegin(); it != m_pending.rend(); ++it) {
            if (it->code == code) {
                it->count = ModemChanges::sum(it->count, count);
                return;
            }
        }
    }
    m_pending.append({code, count});
}

void CommControl::removePending(qint16 code)
{
    const auto at = std::find_if(m_pending.cbegin(), m_pending.cend(),
                                 [code](const PendingEvent &e) { return e.code == code; });
    if (at == m_pending.cend())
        return;
    // erase() gives the element after the gap, so i - 1 and i are the two that now meet. Removing
    // Receive from CtsChanged 1, Receive, CtsChanged 2 makes i 1, and the two join as CtsChanged
    // 3.
    const qsizetype i = m_pending.erase(at) - m_pending.begin();
    // Changes of one line that it kept apart are changes in a row again.
    if (i > 0 && i < m_pending.size() && m_pending[i - 1].code == m_pending[i].code) {
        m_pending[i - 1].count = ModemChanges::sum(m_pending[i - 1].count, m_pending[i].count);
        m_pending.removeAt(i);
    }
}

void CommControl::scheduleDelivery()
{
    // One posted event is enough for the whole list. While a handler runs nothing is posted, so an
    // event loop inside it does not call it again; deliverNext() posts the next one when it
    // returns.
    if (m_deliveryScheduled || m_delivering)
        return;
    m_deliveryScheduled = true;
    // A bare event rather than a queued call: no slot object to allocate and call.
    QCoreApplication::postEvent(this, new QEvent(deliveryEvent));
}

// Calls the sink at most once and leaves the rest to a newly posted event, so the event loop gets
// its turn between two handler calls.
void CommControl::deliverNext()
{
    // Cleared before the early returns; left set, it would make scheduleDelivery() refuse to post
    // again.
    m_deliveryScheduled = false;
    // Inside a property call (a line waits in it for the far end): its end schedules delivery
    // again.
    if (m_calls > 0)
        return;
    if (!m_sink) {
        // Events raised while nobody listens are dropped, not kept for a sink set later.
        m_pending.clear();
        return;
    }
    while (!m_pending.isEmpty()) {
        const qint16 code = m_pending.first().code;
        // Taken off the list before the call, because the handler may close the port or raise
        // events and so change the list. An entry with count 3 is used up over three deliveries.
        if (--m_pending.first().count == 0)
            m_pending.removeFirst();
        if (code == event::Receive && !receiveDue())
            continue; // taken by the program since it arrived
        // The handler may call advise(); this copy keeps the function alive until it returns.
        const std::shared_ptr<const EventSink> sink = m_sink;
        // The handler may also delete the control, in which case no member may be touched after
        // the call.
        const QPointer<CommControl> alive(this);
        automation::DispId id = dispid::OnComm;
        // The two away codes choose their own event and leave m_commEvent as it was; other codes
        // are stored there for the handler to read.
        if (code == awayCode)
            id = dispid::OnAway;
        else if (code == awayEndedCode)
            id = dispid::OnAwayEnded;
        else
            m_commEvent = code;
        m_delivering = true;
        // Nothing may escape from here: Qt does not support exceptions thrown through its event
        // dispatch.
        try {
            (*sink)(id);
        } catch (const std::exception &e) {
            qCWarning(lcSerial, "an error escaped the OnComm handler: %s", e.what());
        } catch (...) {
            qCWarning(lcSerial, "an error of unknown type escaped the OnComm handler");
        }
        if (!alive)
            return;
        // Must be cleared before scheduleDelivery() below, which does nothing while it is set.
        m_delivering = false;
        break;
    }
    if (!m_pending.isEmpty())
        scheduleDelivery();
}

QString CommControl::portName() const
{
    // Derived from the port number, so it also serves messages about a closed port, when m_address
    // is empty.
    return PortAddress::variableFor(m_commPort);
}

} // namespace serial
