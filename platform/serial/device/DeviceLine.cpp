// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceLine.h"

#include "OpenFailure.h"
#include "OutputDrain.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace serial {

namespace {

// True when the line behind the open descriptor has the parity, data bits and stop bits of
// `settings`.
bool lineFramingIs(int fd, const LineSettings &settings)
{
    termios line{};
    if (tcgetattr(fd, &line) != 0)
        return false;
    tcflag_t size = CS8;
    switch (settings.dataBits) {
    case QSerialPort::Data5:
        size = CS5;
        break;
    case QSerialPort::Data6:
        size = CS6;
        break;
    case QSerialPort::Data7:
        size = CS7;
        break;
    default:
        break;
    }
    tcflag_t parity = 0;
    switch (settings.parity) {
    case QSerialPort::EvenParity:
        parity = PARENB;
        break;
    case QSerialPort::OddParity:
        parity = PARENB | PARODD;
        break;
    case QSerialPort::MarkParity:
        parity = PARENB | PARODD | CMSPAR;
        break;
    case QSerialPort::SpaceParity:
        parity = PARENB | CMSPAR;
        break;
    default:
        break;
    }
    const tcflag_t stop = settings.stopBits == QSerialPort::TwoStop ? CSTOPB : 0;
    if ((line.c_cflag & (CSIZE | CSTOPB)) != (size | stop))
        return false;
    // Without parity the odd and stick bits mean nothing, and drivers leave them as they are.
    if (parity == 0)
        return (line.c_cflag & PARENB) == 0;
    return (line.c_cflag & (PARENB | PARODD | CMSPAR)) == parity;
}

// True when the open descriptor's device was disconnected: poll() reports a hang-up or an
// error on it, or asking for its modem lines fails with EIO.
bool deviceDisconnected(int fd)
{
    if (fd < 0)
        return false;
    pollfd p{fd, POLLIN | POLLOUT, 0};
    if (poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
        return true;
    int lines = 0;
    return ioctl(fd, TIOCMGET, &lines) == -1 && errno == EIO;
}

} // namespace

DeviceLine::DeviceLine(const QString &path, const LineSettings &settings, qint64 receiveLimit,
                       const QString &label)
    : m_settings(settings), m_limit(receiveLimit), m_label(label)
{
    connect(&m_port, &QSerialPort::readyRead, this, &DeviceLine::onPortReadyRead);
    connect(&m_port, &QSerialPort::bytesWritten, this, &DeviceLine::reportAllWritten);
    connect(&m_port, &QSerialPort::errorOccurred, this, &DeviceLine::onPortError);
    connect(&m_modemLines, &ModemLineWatcher::linesChanged, this, &Line::modemLinesChanged);
    connect(&m_modemLines, &ModemLineWatcher::disconnected, this,
            &DeviceLine::onModemLinesDisconnected);

    // QSerialPort names its lock file after the path it opens; resolving links makes
    // /dev/serial/by-id/... take the same lock as the device node it points to.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    const QString name = canonical.isEmpty() ? path : canonical;
    m_port.setPortName(name);
    // Other programs' holds are honoured before QSerialPort opens the device: it takes over
    // lock files it did not write, live programs' included, and sets TIOCEXCL itself.
    m_claim.emplace(name);
    // Opened with settings every device takes; the program's own follow, so that a device
    // refusing them is reported as such rather than as a failure to open.
    apply(LineSettings());
    m_port.setFlowControl(QSerialPort::NoFlowControl);
    m_port.setReadBufferSize(m_limit);
    if (!m_port.open(QIODevice::ReadWrite))
        throw openFailure(m_port.error(), name, m_port.errorString());
    if (const QString refusal = apply(settings); !refusal.isEmpty()) {
        m_port.close();
        throw automation::Error(QStringLiteral("the device does not accept Settings \"%1\" (%2)")
                                    .arg(settings.toString(), refusal));
    }
    // Qt does not discard what the device received before it was opened.
    m_port.clear();

    // Pseudo-terminals and some adapters have no modem lines; they are left alone.
    m_modemLines.start(m_port.handle(), m_label);
    m_hangUp.emplace(m_claim->descriptor(), HangUpWatch::Kind::Terminal);
    connect(&*m_hangUp, &HangUpWatch::hungUp, this, [this] {
        if (m_disconnected)
            return;
        // Released from the loop: the watch that says so goes with it.
        m_disconnected = true;
        QMetaObject::invokeMethod(this, &DeviceLine::release, Qt::QueuedConnection);
    });
}

DeviceLine::~DeviceLine()
{
    m_modemLines.stop();
    if (m_port.isOpen() && !m_disconnected)
        drainBeforeClose(m_port, m_settings, m_label);
}

void DeviceLine::setSettings(const LineSettings &settings)
{
    if (const QString refusal = apply(settings); !refusal.isEmpty()) {
        apply(m_settings);
        throw automation::Error(
            QStringLiteral("the device does not accept them (%1)").arg(refusal));
    }
    m_settings = settings;
}

QString DeviceLine::apply(const LineSettings &settings)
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

qint64 DeviceLine::bytesAvailable() const
{
    return m_port.isOpen() ? m_port.bytesAvailable() : m_leftover.size();
}

QByteArray DeviceLine::peek(qint64 count)
{
    return m_port.isOpen() ? m_port.peek(count) : m_leftover.first(qMin(count, m_leftover.size()));
}

void DeviceLine::skip(qint64 count)
{
    if (!m_port.isOpen()) {
        m_leftover.remove(0, count);
        return;
    }
    m_port.skip(count);
    m_port.setReadBufferSize(m_limit); // resumes reading if a full buffer stopped it
}

void DeviceLine::clearReceived()
{
    if (!m_port.isOpen()) {
        m_leftover.clear();
        return;
    }
    m_port.clear(QSerialPort::Input);
    m_port.setReadBufferSize(m_limit); // resumes reading if a full buffer stopped it
}

void DeviceLine::setReceiveLimit(qint64 limit)
{
    m_limit = limit;
    if (m_port.isOpen())
        m_port.setReadBufferSize(m_limit); // resumes reading if a full buffer stopped it
}

qint64 DeviceLine::bytesToWrite() const
{
    return m_port.isOpen() ? m_port.bytesToWrite() : 0;
}

void DeviceLine::write(QByteArrayView bytes)
{
    const qint64 written = m_port.write(bytes.data(), bytes.size());
    if (written != bytes.size()) {
        const QString reason = m_port.errorString();
        m_port.clearError();
        throw automation::Error(reason);
    }
    m_allWrittenOwed = true;
}

void DeviceLine::onPortReadyRead()
{
    // QSerialPort says that bytes went out only on the turn of the loop after it handed them to
    // the system, and what it reads in between may be their reply already.
    reportAllWritten();
    emit readyRead();
}

void DeviceLine::reportAllWritten()
{
    // Nothing waits in QSerialPort's buffer once the system has taken it all.
    if (m_allWrittenOwed && m_port.bytesToWrite() == 0) {
        m_allWrittenOwed = false;
        emit allWritten();
    }
}

void DeviceLine::onPortError(QSerialPort::SerialPortError error)
{
    if (m_disconnected)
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
    QMetaObject::invokeMethod(this, &DeviceLine::release, Qt::QueuedConnection);
}

void DeviceLine::onModemLinesDisconnected()
{
    if (m_disconnected)
        return;
    m_disconnected = true;
    release();
}

void DeviceLine::release()
{
    if (!m_port.isOpen())
        return;
    m_modemLines.stop();
    m_leftover = m_port.readAll();
    m_port.close();
    // Not a descriptor is left on the device: a node still held open would make the kernel give
    // a returning adapter the next name.
    m_hangUp.reset();
    m_claim.reset();
    emit disconnected();
}

} // namespace serial
