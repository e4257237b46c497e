// SPDX-License-Identifier: GPL-3.0-or-later
#include "Capture.h"

#include "automation/Error.h"
#include "automation/Printable.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace serial {

namespace {

// Passes what the ports record to a CaptureWriter and turns its reports into signals. start() sets
// m_accepting, which record() checks before it uses the writer; stop() or a failure clears it, but
// m_writer stays until stop() finishes it. Ports enter themselves in m_ports, so that start() can
// record those already open and the destructor can detach them.
QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

qint64 nowMicroseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // 2 s and 5000999 ns give 2005000: what is below a microsecond is cut off.
    return qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// Why `path` could not be opened for writing with O_NONBLOCK, which answers ENXIO for a FIFO
// or a socket that nobody reads.
QString openError(const QByteArray &path, int error)
{
    struct stat status {};
    // The error came in by value, so stat() changing errno does not alter the reason given.
    if (error == ENXIO && ::stat(path.constData(), &status) == 0) {
        if (S_ISFIFO(status.st_mode))
            return QStringLiteral("no program reads this FIFO (start its reader first)");
        if (S_ISSOCK(status.st_mode))
            return QStringLiteral("it is a socket, which cannot be opened as a file");
    }
    return systemError(error);
}

} // namespace

Capture::Capture() = default;

Capture::~Capture()
{
    stop();
    // Ports may outlive the capture; their destructors would otherwise reach into a destroyed
    // object.
    for (Port *port : std::as_const(m_ports))
        port->m_capture = nullptr;
}

void Capture::start(const QString &path)
{
    // A running capture ends even if the new file then cannot be opened.
    stop();
    const QByteArray name = QFile::encodeName(path);
    // Without waiting: a FIFO would hold the open until a reader comes, a serial device until
    // its carrier does. Not as a controlling terminal, whatever device it names.
    const int fd = ::open(name.constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
    if (fd < 0)
        throw automation::Error(QStringLiteral("Cannot capture to %1: %2")
                                    .arg(automation::printable(path), openError(name, errno)));
    m_writer = CaptureWriter::start(
        fd, path, [this](const QString &text) { report(&Capture::failed, text); },
        [this](const QString &text) { report(&Capture::noticed, text); });
    m_shownPath = automation::printable(path);
    // Set after m_writer, which record() uses, and before the loop, whose open records would
    // otherwise be dropped.
    m_accepting.store(true, std::memory_order_relaxed);
    for (Port *port : std::as_const(m_ports)) {
        if (port->isOpen())
            port->recordOpen();
    }
}

void Capture::stop()
{
    // Tests the writer, not isRunning(): after a failure nothing is accepted any more, yet the
    // writer still has to be finished.
    if (!m_writer)
        return;
    m_accepting.store(false, std::memory_order_relaxed);
    if (const qint64 lost = std::exchange(m_writer, nullptr)->finish(captureStopLimit))
        report(&Capture::failed,
               QStringLiteral("Cannot write the capture file %1: it did not take what waited "
                              "within %2 s; the last %3 records were lost")
                   .arg(m_shownPath)
                   .arg(captureStopLimit.count() / 1000.0)
                   .arg(lost));
}

void Capture::record(Kind kind, QByteArrayView payload)
{
    if (!isRunning())
        return;
    if (m_writer->add(kind, nowMicroseconds(), payload))
        return;
    // Said here, on the recording side: the writer may be held in a file that takes nothing.
    m_accepting.store(false, std::memory_order_relaxed);
    report(&Capture::failed,
           QStringLiteral("Cannot write the capture file %1: it does not take the records as "
                          "fast as they come (%2 MB waited); the capture has stopped")
               .arg(m_shownPath)
               .arg(captureWaitingLimit / (1024 * 1024)));
}

void Capture::report(void (Capture::*signal)(const QString &), const QString &text)
{
    // Cleared at once on the calling thread, without waiting for the queued signal; a notice
    // leaves the capture going.
    if (signal == &Capture::failed)
        m_accepting.store(false, std::memory_order_relaxed);
    QMetaObject::invokeMethod(
        this, [this, signal, text] { emit(this->*signal)(text); }, Qt::QueuedConnection);
}

Capture::Port::Port(Capture *capture) : m_capture(capture)
{
    if (m_capture)
        m_capture->m_ports.append(this);
}

Capture::Port::~Port()
{
    // Comes before detaching, while the close record can still reach the capture.
    closed();
    if (m_capture)
        m_capture->m_ports.removeOne(this);
}

void Capture::Port::opened(const QString &port, const QString &device, const QString &settings)
{
    m_port = port;
    m_device = device;
    m_settings = settings;
    recordOpen();
}

void Capture::Port::settingsChanged(const QString &settings)
{
    if (!isOpen())
        return;
    m_settings = settings;
    record(Kind::Settings, QStringLiteral("%1 %2").arg(m_port, m_settings).toUtf8());
}

void Capture::Port::closed()
{
    // Makes a repeated call harmless: the destructor after an explicit closed() adds no second
    // close record.
    if (!isOpen())
        return;
    // Cleared even when nothing is captured, since a non-empty m_port marks the port as open and a
    // later start() would record it.
    m_port.clear();
    m_device.clear();
    m_settings.clear();
    if (!capturing())
        return;
    record(Kind::Close, {});
    // Valid even if the record just failed, because m_writer is released only by stop().
    m_capture->m_writer->writeSoon();
}

void Capture::Port::recordOpen()
{
    // One arg() call fills all three places in a single pass, so a "%1" inside a device name is
    // left as it is.
    record(Kind::Open, QStringLiteral("%1 %2 %3").arg(m_port, m_device, m_settings).toUtf8());
}

} // namespace serial
