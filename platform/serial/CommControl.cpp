// SPDX-License-Identifier: GPL-3.0-or-later
#include "CommControl.h"

#include "Device.h"
#include "OutputDrain.h"
#include "PortAddress.h"
#include "Utf8Prefix.h"
#include "automation/Error.h"

#include <QFileInfo>
#include <QPointer>

#include <limits>

namespace serial {

using automation::Error;
using automation::Variant;

namespace {

QString nameOf(automation::DispId property)
{
    return QString::fromLatin1(propertyName(property));
}

// Builds the error without throwing it; the callers throw the result.
Error wrongType(automation::DispId property, const Variant &value, const char *expected)
{
    return Error(QStringLiteral("Invalid value for %1: expected %2, got a value of type %3")
                     .arg(nameOf(property), QLatin1StringView(expected), value.typeName()));
}

// Only the lower bound is checked, because the type itself sets the upper one, 32767. A value that
// does not convert is reported with the property's name in place of the conversion's own error.
qint16 int16In(automation::DispId property, const Variant &value, qint16 lowest)
{
    qint16 number = 0;
    try {
        number = value.toInt16();
    } catch (const automation::TypeMismatchError &) {
        throw wrongType(property, value, "a number");
    }
    if (number < lowest)
        throw Error(QStringLiteral("Invalid value for %1: %2 is out of range (%3 to %4)")
                        .arg(nameOf(property))
                        .arg(number)
                        .arg(lowest)
                        .arg(std::numeric_limits<qint16>::max()));
    return number;
}

// Numbers are accepted as well as booleans: 0 is False and any other number True.
bool boolOf(automation::DispId property, const Variant &value)
{
    try {
        return value.toBool();
    } catch (const automation::TypeMismatchError &) {
        throw wrongType(property, value, "True or False");
    }
}

} // namespace

// The serial device and the network line feed the same handlers, which lead to raise(). No signal
// calls the program's handler directly; events wait in m_pending for deliverNext().
CommControl::CommControl(QObject *parent) : QObject(parent)
{
    connect(&m_modemLineWatcher, &ModemLineWatcher::linesChanged, this,
            &CommControl::onModemLinesChanged);
    connect(&m_modemLineWatcher, &ModemLineWatcher::disconnected, this,
            &CommControl::onModemLinesDisconnected);
    connect(&m_port, &QSerialPort::readyRead, this, &CommControl::onReadyRead);
    connect(&m_port, &QSerialPort::bytesWritten, this, &CommControl::onBytesWritten);
    connect(&m_port, &QSerialPort::errorOccurred, this, &CommControl::onPortError);
    connect(&m_network, &NetworkLine::readyRead, this, &CommControl::onReadyRead);
    connect(&m_network, &NetworkLine::allWritten, this, [this] { raise(event::Send); });
    connect(&m_network, &NetworkLine::modemLineChanged, this, &CommControl::raise);
    connect(&m_network, &NetworkLine::disconnected, this, &CommControl::onNetworkDisconnected);
    // deliverNext() gives up while a network call waits and does not reschedule itself, so events
    // held back during the wait would stay in the queue without this.
    connect(&m_network, &NetworkLine::waitEnded, this, [this] {
        if (!m_pending.isEmpty())
            scheduleDelivery();
    });
}

// The sink and the signals are cut off first, so that nothing that happens while the output drains
// reaches the program or a half-destroyed control. A device that was disconnected is not drained,
// since it can take no more data.
CommControl::~CommControl()
{
    m_sink = nullptr;
    m_port.disconnect(this);
    m_network.disconnect(this);
    m_modemLineWatcher.stop();
    if (m_port.isOpen()) {
        if (!m_disconnected)
            drainBeforeClose(m_port, m_settings, portLabel());
        m_port.close();
    }
}

Variant CommControl::get(automation::DispId property)
{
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
    case dispid::PortOpen:
        return Variant::fromBool(m_open);
    case dispid::RThreshold:
        return Variant::fromInt16(m_rThreshold);
    case dispid::Settings:
        return Variant(m_settings.toString());
    case dispid::OutData:
        throw Error(QStringLiteral("OutData is write-only and cannot be read"));
    // Reading this property has a side effect: the text returned is removed from the receive
    // buffer.
    case dispid::InData:
        return Variant(takeText());
    // The code of the event delivered last, set just before the handler is called. Events still in
    // the queue do not show here.
    case dispid::CommEvent:
        return Variant::fromInt16(m_commEvent);
    case dispid::EOFEnable:
        return Variant::fromBool(m_eofEnable);
    default:
        throw Error(QStringLiteral("Unknown property id %1").arg(property));
    }
}

// Each value is converted and checked before anything is changed, so a refused write leaves the
// property as it was.
void CommControl::put(automation::DispId property, const Variant &value)
{
    switch (property) {
    case dispid::CommPort:
        setCommPort(int16In(property, value, 1));
        return;
    case dispid::InBufferSize:
        setInBufferSize(int16In(property, value, 1));
        return;
    case dispid::InBufferCount:
        if (int16In(property, value, 0) != 0)
            throw Error(QStringLiteral("Invalid value for InBufferCount: only 0, which empties "
                                       "the receive buffer, can be written (got %1)")
                            .arg(value.toInt16()));
        emptyReceiveBuffer();
        return;
    case dispid::InputLen:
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
        // Text goes out as UTF-8, so one character can take several bytes of the transmit buffer;
        // a byte array goes out unchanged.
        if (value.type() == Variant::Type::Text)
            send(value.toText().toUtf8());
        else if (value.type() == Variant::Type::ByteArray)
            send(value.toByteArray().bytes());
        else
            throw wrongType(property, value, "text or a byte array");
        return;
    case dispid::InData:
    case dispid::CommEvent:
        throw Error(QStringLiteral("%1 is read-only and cannot be written").arg(nameOf(property)));
    case dispid::EOFEnable:
        m_eofEnable = boolOf(property, value);
        return;
    default:
        throw Error(QStringLiteral("Unknown property id %1").arg(property));
    }
}

// The saved state is ignored: loading gives the same defaults as a new control.
void CommControl::load(QByteArrayView savedState)
{
    Q_UNUSED(savedState);
    initNew();
}

void CommControl::initNew()
{
    // Comes before the fields are reset, because closing still needs the old settings to drain the
    // output and the old port number for its label.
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

// Replaces the earlier sink. While the sink is empty, events are taken from the queue and dropped,
// not kept for a later one.
void CommControl::advise(EventSink sink)
{
    m_sink = std::move(sink);
}

void CommControl::setPortOpen(bool open)
{
    if (open)
        openPort();
    else
        closePort();
}

// m_open becomes true only at the end of each branch, so a failed open leaves the control closed
// and errors signalled on the way are ignored by onPortError(). A network address goes to
// m_network and returns early; the rest is for a local device.
void CommControl::openPort()
{
    if (m_open)
        throw Error(QStringLiteral("Port already open: %1").arg(portLabel()));

    const PortAddress address = PortAddress::forPort(m_commPort);
    if (address.isNetwork()) {
        try {
            m_network.open(address, m_settings, m_inBufferSize, networkOpenTimeout);
        } catch (const Error &e) {
            throw Error(
                QStringLiteral("Cannot open %1 (%2): %3").arg(portName(), address.text, e.text()));
        }
        m_open = true;
        m_remote = true;
        m_disconnected = false;
        m_device = address.text;
        // Bytes kept from an earlier connection, and the mark of how far they were searched for
        // the end-of-file character, do not apply to the new one.
        m_leftover.clear();
        m_scanned = 0;
        return;
    }

    const QString device = address.path;
    // QSerialPort names its lock file after the path it opens; resolving links makes
    // /dev/serial/by-id/... take the same lock as the device node it points to.
    const QString canonical = QFileInfo(device).canonicalFilePath();
    const QString path = canonical.isEmpty() ? device : canonical;
    m_port.setPortName(path);
    // Opened with settings every device takes; the program's own follow, so that a device
    // refusing them is reported as such rather than as a failure to open.
    setLineSettings(LineSettings());
    m_port.setFlowControl(QSerialPort::NoFlowControl);
    // Limits what Qt reads ahead to InBufferSize, which is what lets InBufferCount fit in 16 bits.
    m_port.setReadBufferSize(m_inBufferSize);
    if (!m_port.open(QIODevice::ReadWrite)) {
        // The reason has to be taken before clearError(), which resets the error and its text.
        const QString reason = openFailureReason(m_port.error(), path, m_port.errorString());
        m_port.clearError();
        QString hint;
        // The hint appears only when the port's environment variable is unset or empty, so a user
        // who has already chosen a device does not see it.
        if (qEnvironmentVariableIsEmpty(portVariable(m_commPort).toLatin1().constData()))
            hint = QStringLiteral(" (set %1 to the device to use, for example %1=/dev/ttyUSB0)")
                       .arg(portVariable(m_commPort));
        throw Error(
            QStringLiteral("Cannot open %1 (%2): %3%4").arg(portName(), device, reason, hint));
    }
    if (const QString refusal = setLineSettings(m_settings); !refusal.isEmpty()) {
        m_port.close();
        m_port.clearError();
        throw Error(QStringLiteral("Cannot open %1 (%2): the device does not accept Settings "
                                   "\"%3\" (%4)")
                        .arg(portName(), device, m_settings.toString(), refusal));
    }
    // Qt does not discard what the device received before it was opened.
    m_port.clear();

    m_open = true;
    m_disconnected = false;
    m_device = device;
    m_leftover.clear();
    m_scanned = 0;

    // Pseudo-terminals and some adapters have no modem lines; they are left alone.
    m_modemLineWatcher.start(m_port.handle(), portLabel());
}

// The watcher stops first because it works on the port's handle, which close() ends. The state is
// reset last, since portLabel() takes the device's name from m_device only while m_open is true.
// Clearing m_pending keeps events of this connection from being delivered after it. On a port that
// is not open this only resets the state.
void CommControl::closePort()
{
    m_modemLineWatcher.stop();
    if (m_port.isOpen()) {
        if (!m_disconnected)
            drainBeforeClose(m_port, m_settings, portLabel());
        m_port.close();
    }
    if (m_remote)
        m_network.close();
    m_remote = false;
    m_open = false;
    m_disconnected = false;
    m_device.clear();
    m_leftover.clear();
    m_scanned = 0;
    m_pending.clear();
}

void CommControl::setCommPort(qint16 port)
{
    // Writing the value already in force is accepted while the port is open; only a change is
    // refused.
    if (m_open && port != m_commPort)
        throw Error(QStringLiteral("CommPort cannot be changed while the port is open (%1)")
                        .arg(portLabel()));
    m_commPort = port;
}

void CommControl::setInBufferSize(qint16 size)
{
    if (m_open && size != m_inBufferSize)
        throw Error(QStringLiteral("InBufferSize cannot be changed while the port is open (%1)")
                        .arg(portLabel()));
    m_inBufferSize = size;
}

void CommControl::setOutBufferSize(qint16 size)
{
    if (m_open && size != m_outBufferSize)
        throw Error(QStringLiteral("OutBufferSize cannot be changed while the port is open (%1)")
                        .arg(portLabel()));
    m_outBufferSize = size;
}

void CommControl::setRThreshold(qint16 threshold)
{
    m_rThreshold = threshold;
    // Data already waiting can meet the new threshold without any new byte arriving. With 10 bytes
    // waiting, changing the threshold from 0 to 5 raises Receive at once.
    if (receiveDue())
        raise(event::Receive);
}

// m_settings changes only after the line has accepted the new ones, so it keeps describing what is
// in force. While the port is closed or its device is gone, the settings are just stored. A
// network line is asked only when they differ; a local device is set each time.
void CommControl::setSettings(const QString &text)
{
    const LineSettings settings = LineSettings::parse(text);
    if (m_remote && !m_disconnected && settings != m_settings) {
        try {
            m_network.setSettings(settings);
        } catch (const Error &e) {
            try {
                m_network.setSettings(m_settings);
            } catch (const Error &) {
                // The first refusal is the one to report.
            }
            throw Error(
                QStringLiteral("Cannot apply Settings \"%1\" to %2: %3; \"%4\" remain in force")
                    .arg(text, portLabel(), e.text(), m_settings.toString()));
        }
    } else if (m_open && !m_remote && !m_disconnected) {
        if (const QString refusal = setLineSettings(settings); !refusal.isEmpty()) {
            // The device may have taken some of the settings before it refused one, for instance
            // the speed but not the parity, so the old ones are applied again in full.
            setLineSettings(m_settings);
            throw Error(QStringLiteral("Cannot apply Settings \"%1\" to %2: the device does not "
                                       "accept them (%3); \"%4\" remain in force")
                            .arg(text, portLabel(), refusal, m_settings.toString()));
        }
    }
    m_settings = settings;
}

// Returns an empty string on success and otherwise the reason. The first setting refused stops the
// rest, so a failure can leave the port partly changed and the caller must restore or close it.
// Before the port is open the values are only stored for open(), and the framing check is skipped.
QString CommControl::setLineSettings(const LineSettings &settings)
{
    const bool taken = m_port.setBaudRate(settings.baudRate) && m_port.setParity(settings.parity) &&
                       m_port.setDataBits(settings.dataBits) &&
                       m_port.setStopBits(settings.stopBits);
    if (!taken) {
        const QString reason = m_port.errorString();
        m_port.clearError();
        return reason;
    }
    // QSerialPort does not notice every setting a driver quietly leaves as it was.
    if (m_port.isOpen() && !lineFramingIs(m_port.handle(), settings))
        return QStringLiteral("it keeps its own parity or data bits");
    return {};
}

// What was received lies in one of three places: the network line, m_leftover once the local
// device is gone, or the port itself. The functions below that count, peek and drop make the same
// choice and must stay in step.
void CommControl::emptyReceiveBuffer()
{
    if (!m_open)
        return;
    if (m_remote) {
        m_network.clearReceived();
    } else if (m_disconnected) {
        m_leftover.clear();
    } else {
        m_port.clear(QSerialPort::Input);
        m_port.setReadBufferSize(m_inBufferSize); // resumes reading if a full buffer stopped it
    }
    // Nothing that was searched is left, so the search starts again at the front.
    m_scanned = 0;
}

// All or nothing: the bytes are queued whole or refused whole. Success means only that they are
// queued; the Send event follows when the queue has emptied.
void CommControl::send(const QByteArray &bytes)
{
    if (!m_open)
        throw Error(QStringLiteral("Cannot send on %1: the port is not open").arg(portName()));
    if (m_disconnected)
        throw Error(QStringLiteral("Cannot send on %1: the device was disconnected; close the "
                                   "port and open it again once the device is back")
                        .arg(portLabel()));
    if (bytes.isEmpty())
        return;
    // Room is what OutBufferSize leaves beside the bytes still queued. With a size of 512 and 500
    // bytes queued, 12 bytes fit and 13 are refused. Data longer than OutBufferSize is refused
    // even when the queue is empty.
    const qint64 room =
        m_outBufferSize - (m_remote ? m_network.bytesToWrite() : m_port.bytesToWrite());
    if (bytes.size() > room)
        throw Error(QStringLiteral("Cannot send %1 bytes on %2: the transmit buffer "
                                   "(OutBufferSize %3) has room for %4 bytes; nothing was sent")
                        .arg(bytes.size())
                        .arg(portName())
                        .arg(m_outBufferSize)
                        .arg(qMax<qint64>(room, 0)));
    if (m_remote) {
        if (!m_network.write(bytes))
            throw Error(
                QStringLiteral("Cannot send on %1: %2").arg(portLabel(), m_network.errorString()));
        return;
    }
    const qint64 written = m_port.write(bytes);
    if (written != bytes.size()) {
        const QString reason = m_port.errorString();
        m_port.clearError();
        throw Error(QStringLiteral("Cannot send on %1: %2").arg(portLabel(), reason));
    }
}

// Peeks first and then drops only the bytes that were turned into text, so whatever was not used
// stays for the next read.
QString CommControl::takeText()
{
    const qint64 waiting = waitingCount();
    if (waiting == 0)
        return {};
    // A character takes at most four bytes, so InputLen characters lie within this window.
    const qint64 window = m_inputLen > 0 ? qMin<qint64>(waiting, 4 * qint64(m_inputLen)) : waiting;
    const QByteArray bytes = peekWaiting(window);
    Utf8Prefix prefix = takeUtf8Prefix(bytes, m_inputLen);
    dropWaiting(prefix.bytes);
    return std::move(prefix.text);
}

QByteArray CommControl::peekWaiting(qint64 count)
{
    if (m_remote)
        return m_network.peek(count);
    // first() must not be asked for more than the array holds, hence the smaller of the two
    // counts.
    return m_disconnected ? m_leftover.first(qMin(count, m_leftover.size())) : m_port.peek(count);
}

qint64 CommControl::waitingCount() const
{
    if (m_remote)
        return m_network.bytesAvailable();
    if (m_disconnected)
        return m_leftover.size();
    return m_port.isOpen() ? m_port.bytesAvailable() : 0;
}

void CommControl::dropWaiting(qint64 count)
{
    if (count <= 0)
        return;
    if (m_remote) {
        m_network.skip(count);
    } else if (m_disconnected) {
        m_leftover.remove(0, count);
    } else {
        m_port.skip(count);
        m_port.setReadBufferSize(m_inBufferSize); // resumes reading if a full buffer stopped it
    }
    // The searched mark counts from the front of the buffer, so it moves back with the bytes
    // removed: 20 searched less 8 taken leaves 12. It stops at 0 when bytes not yet searched were
    // taken too.
    m_scanned = qMax<qint64>(0, m_scanned - count);
}

// A threshold of 0 turns the Receive event off.
bool CommControl::receiveDue() const
{
    return m_open && m_rThreshold > 0 && waitingCount() >= m_rThreshold;
}

// Searches only the bytes that came since the last call, so an end-of-file character that stays in
// the buffer is reported once. With 10 bytes searched and 15 waiting, the last 5 are looked at. If
// both events arise, EofReceived is queued ahead of Receive.
void CommControl::onReadyRead()
{
    const qint64 waiting = waitingCount();
    if (m_eofEnable && waiting > m_scanned) {
        const QByteArray bytes = peekWaiting(waiting);
        if (QByteArrayView(bytes).sliced(m_scanned).contains(eofCharacter))
            raise(event::EofReceived);
    }
    // The mark moves on even while EOFEnable is off, so turning it on later does not report a
    // character that arrived earlier.
    m_scanned = waiting;
    if (receiveDue())
        raise(event::Receive);
}

void CommControl::onBytesWritten()
{
    // Qt signals each portion written; the event is raised only when nothing is left to send.
    if (m_port.bytesToWrite() == 0)
        raise(event::Send);
}

void CommControl::onPortError(QSerialPort::SerialPortError error)
{
    // Errors during opening are reported by openPort() itself, and after the first sign of a
    // disconnected device the later ones add nothing.
    if (!m_open || m_disconnected)
        return;
    // Qt reports a disconnected device as a read, write or resource error whose text may be
    // left over from an earlier call; only the device itself can say whether it was
    // disconnected.
    if (error != QSerialPort::ReadError && error != QSerialPort::WriteError &&
        error != QSerialPort::ResourceError)
        return;
    if (!deviceDisconnected(m_port.handle()))
        return;
    // Until the port is closed, Qt would report the error again on every turn of the loop.
    // Close it from the loop rather than from inside its own signal.
    m_disconnected = true;
    QMetaObject::invokeMethod(this, &CommControl::releaseDisconnectedDevice, Qt::QueuedConnection);
}

// Closes the device's handle but leaves m_open true, so the program can still read what had
// arrived and closes the port itself.
void CommControl::releaseDisconnectedDevice()
{
    // This may run from the queue after the program has closed the port or opened it again. Both
    // clear m_disconnected, so the late call does nothing.
    if (!m_disconnected || !m_port.isOpen())
        return;
    m_modemLineWatcher.stop();
    // Must come before close(), which discards the port's read buffer. From here on the reading
    // functions use m_leftover.
    m_leftover = m_port.readAll();
    m_port.close();
    // A Send event still waiting is withdrawn, so the program is not told about sent data after
    // the device has gone.
    m_pending.removeAll(event::Send);
    raise(event::DeviceDisconnected);
}

void CommControl::onNetworkDisconnected()
{
    if (!m_open || m_disconnected)
        return;
    // The network line keeps what had arrived until the port is closed.
    m_disconnected = true;
    m_pending.removeAll(event::Send);
    raise(event::DeviceDisconnected);
}

// One call can carry several changes as bits. Cts and Ring together queue CtsChanged and then
// Ring, as two separate events.
void CommControl::onModemLinesChanged(ModemLineWatcher::Lines lines)
{
    if (!m_open || m_disconnected)
        return;
    if (lines & ModemLineWatcher::Cts)
        raise(event::CtsChanged);
    if (lines & ModemLineWatcher::Dsr)
        raise(event::DsrChanged);
    if (lines & ModemLineWatcher::Cd)
        raise(event::CdChanged);
    if (lines & ModemLineWatcher::Ring)
        raise(event::Ring);
}

void CommControl::onModemLinesDisconnected()
{
    if (!m_open || m_disconnected)
        return;
    m_disconnected = true;
    // Called directly, not through the queue as in onPortError(), because this is the watcher's
    // signal and not one of the port's own.
    releaseDisconnectedDevice();
}

// A code already waiting is not added again, so two changes of the same line before delivery reach
// the program as one event, in the place of the first. The queue therefore holds at most one entry
// per code.
void CommControl::raise(qint16 code)
{
    if (!m_pending.contains(code))
        m_pending.append(code);
    scheduleDelivery();
}

// Keeps at most one delivery call in the event loop. While the handler runs none is scheduled, so
// a handler that runs its own event loop is not entered a second time; deliverNext() schedules
// what remains afterwards.
void CommControl::scheduleDelivery()
{
    if (m_deliveryScheduled || m_delivering)
        return;
    m_deliveryScheduled = true;
    QMetaObject::invokeMethod(this, &CommControl::deliverNext, Qt::QueuedConnection);
}

// Calls the handler for at most one event and then returns to the event loop, leaving the rest to
// another queued call.
void CommControl::deliverNext()
{
    // Reset before the early return below, or scheduleDelivery() would believe that a call is
    // still queued and no event would be delivered again.
    m_deliveryScheduled = false;
    // A property call is waiting for the network; its end schedules delivery again.
    if (m_network.waiting())
        return;
    while (!m_pending.isEmpty()) {
        const qint16 code = m_pending.takeFirst();
        if (code == event::Receive && !receiveDue())
            continue; // taken by the program since it arrived
        if (!m_sink)
            continue;
        // A copy: the handler may replace the sink or destroy the control.
        const EventSink sink = m_sink;
        const QPointer<CommControl> alive(this);
        // Set before the call so that the handler can read CommEvent to learn what happened.
        m_commEvent = code;
        m_delivering = true;
        try {
            sink(dispid::OnComm);
        } catch (const std::exception &e) {
            // The exception stops here because this function is called from Qt's event loop, and
            // also so that m_delivering is reset and later events still get through.
            qWarning("serial: an error escaped the OnComm handler: %s", e.what());
        } catch (...) {
            qWarning("serial: an error of unknown type escaped the OnComm handler");
        }
        // The handler destroyed the control, so no member may be touched from here on.
        if (!alive)
            return;
        m_delivering = false;
        break;
    }
    if (!m_pending.isEmpty())
        scheduleDelivery();
}

QString CommControl::portName() const
{
    return portVariable(m_commPort);
}

// While the port is open this names the device that was actually opened, and otherwise the one the
// port number leads to now.
QString CommControl::portLabel() const
{
    const QString device = m_open ? m_device : devicePathForPort(m_commPort);
    return QStringLiteral("%1 (%2)").arg(portName(), device);
}

} // namespace serial
