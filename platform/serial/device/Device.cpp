// SPDX-License-Identifier: GPL-3.0-or-later
#include "Device.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace serial {

// Finds the device path for a port number, words the reason an open failed, and asks an open
// descriptor about its framing and whether its device is gone. The functions share no state, and
// the two that take a descriptor neither close it nor change its settings.
QString portVariable(int portNumber)
{
    return QStringLiteral("COM%1").arg(portNumber);
}

QString devicePathForPort(int portNumber)
{
    const QString mapped = qEnvironmentVariable(portVariable(portNumber).toLatin1().constData());
    if (!mapped.isEmpty())
        return mapped;
    // Ports count from 1 but ttyS nodes from 0: port 3 gives /dev/ttyS2.
    return QStringLiteral("/dev/ttyS%1").arg(portNumber - 1);
}

QString openFailureReason(QSerialPort::SerialPortError error, const QString &devicePath,
                          const QString &systemText)
{
    // A name the system cannot look up fails QSerialPort's lock file first, which it reports as
    // a device held by another program.
    const QByteArray path = QFile::encodeName(devicePath);
    struct stat node {};
    // Other stat failures, such as EACCES on a parent directory, fall through to the switch on
    // `error`.
    if (stat(path.constData(), &node) != 0) {
        if (errno == ENAMETOOLONG)
            return QStringLiteral("the device name is too long, so no such device exists (the "
                                  "system takes at most %1 bytes in one name and %2 in all)")
                .arg(NAME_MAX)
                .arg(PATH_MAX - 1);
        if (errno == ENOENT || errno == ENOTDIR)
            return QStringLiteral("the device does not exist");
    }
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        return QStringLiteral("the device does not exist");
    case QSerialPort::PermissionError: {
        // AT_EACCESS tests the effective user, as open() does. With any result but EACCES the
        // device is reported as in use.
        if (faccessat(AT_FDCWD, path.constData(), R_OK | W_OK, AT_EACCESS) != 0 && errno == EACCES)
            return QStringLiteral("permission denied; the user must be in the 'dialout' group "
                                  "(sudo usermod -aG dialout $USER, then log in again)");
        return QStringLiteral("the device is in use by another program");
    }
    default:
        break;
    }
    if (systemText.isEmpty())
        return QStringLiteral("the device could not be set up");
    return QStringLiteral("the device could not be set up (%1)").arg(systemText);
}

bool lineFramingIs(int fd, const LineSettings &settings)
{
    termios line{};
    if (tcgetattr(fd, &line) != 0)
        return false;
    // Holds for Data8 and for any value the switch does not list.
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
        // With CMSPAR, PARODD no longer means odd: set, it fixes the parity bit at 1 (mark);
        // clear, at 0 (space).
        parity = PARENB | PARODD | CMSPAR;
        break;
    case QSerialPort::SpaceParity:
        parity = PARENB | CMSPAR;
        break;
    default:
        break;
    }
    // Any setting but TwoStop, one and a half included, expects CSTOPB to be clear.
    const tcflag_t stop = settings.stopBits == QSerialPort::TwoStop ? CSTOPB : 0;
    if ((line.c_cflag & (CSIZE | CSTOPB)) != (size | stop))
        return false;
    // Without parity the odd and stick bits mean nothing, and drivers leave them as they are.
    if (parity == 0)
        return (line.c_cflag & PARENB) == 0;
    return (line.c_cflag & (PARENB | PARODD | CMSPAR)) == parity;
}

bool deviceDisconnected(int fd)
{
    if (fd < 0)
        return false;
    // The zero timeout only looks and never waits. poll() also returns 1 for a device that is
    // merely readable or writable, so revents decides.
    pollfd p{fd, POLLIN | POLLOUT, 0};
    if (poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
        return true;
    int lines = 0;
    // Only EIO counts: a terminal without modem lines fails with another error, such as ENOTTY,
    // and is still taken as connected.
    return ioctl(fd, TIOCMGET, &lines) == -1 && errno == EIO;
}

} // namespace serial
