// SPDX-License-Identifier: GPL-3.0-or-later
#include "OutputDrain.h"

#include "serial/CommConstants.h"
#include "serial/line/Line.h"

#include <QDeadlineTimer>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>

namespace serial {

namespace {

// Bytes the device holds that have not gone out on the line yet.
qint64 queuedInDevice(int fd)
{
    int count = 0;
    return ioctl(fd, TIOCOUTQ, &count) == 0 ? count : 0;
}

int remainingMs(const QDeadlineTimer &deadline)
{
    return int(std::clamp<qint64>(deadline.remainingTime(), 0, std::numeric_limits<int>::max()));
}

} // namespace

void drainBeforeClose(QSerialPort &port, const LineSettings &settings, const QString &label)
{
    const int fd = port.handle();
    const qint64 waiting = port.bytesToWrite() + queuedInDevice(fd);
    if (waiting == 0)
        return;
    const std::chrono::milliseconds bound = closeBound(waiting, settings);
    const QDeadlineTimer deadline(bound);

    // QSerialPort writes from the event loop; here, without it.
    while (port.bytesToWrite() > 0 && !deadline.hasExpired()) {
        pollfd out{fd, POLLOUT, 0};
        const int ready = poll(&out, 1, remainingMs(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0 || (out.revents & (POLLERR | POLLHUP | POLLNVAL)) || !port.flush())
            break;
    }
    // The device's queue empties at the line's speed; nothing tells when it is empty.
    while (port.bytesToWrite() == 0 && queuedInDevice(fd) > 0 && !deadline.hasExpired())
        poll(nullptr, 0, qMin(int(closeQueuePollInterval.count()), remainingMs(deadline)));

    const qint64 inDevice = queuedInDevice(fd);
    const qint64 discarded = port.bytesToWrite() + inDevice;
    if (discarded == 0)
        return;
    // Only what the device still holds: on a pseudo-terminal, flushing would also throw away
    // what went out and the far end has not read yet. QSerialPort's own buffer goes with the
    // close.
    if (inDevice > 0)
        tcflush(fd, TCOFLUSH);
    reportDropped(label, discarded, bound, "the device");
}

} // namespace serial
