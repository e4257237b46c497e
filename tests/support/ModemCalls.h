// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <cerrno>
#include <cstring>
#include <linux/serial.h>
#include <sys/ioctl.h>

// Makes the modem calls a program makes on a serial device, in turn (the lines, setting them,
// raising some, the counters, last the wait for a change), and returns the first that did not
// fail with `error`, with what it gave instead; "" when every one did. It stops there, so that
// a device that answers does not keep a test in its wait.
inline QString firstModemCallNotFailingWith(int fd, int error)
{
    int lines = 0;
    serial_icounter_struct counts{};
    const struct {
        const char *name;
        unsigned long request;
        void *argument;
    } calls[] = {
        {"TIOCMGET", TIOCMGET, &lines},
        {"TIOCMSET", TIOCMSET, &lines},
        {"TIOCMBIS", TIOCMBIS, &lines},
        {"TIOCGICOUNT", TIOCGICOUNT, &counts},
        {"TIOCMIWAIT", TIOCMIWAIT, reinterpret_cast<void *>(TIOCM_CTS)},
    };
    for (const auto &call : calls) {
        errno = 0;
        const int result = ioctl(fd, call.request, call.argument);
        if (result != -1 || errno != error)
            return QStringLiteral("%1 gave %2 (%3)")
                .arg(QLatin1StringView(call.name))
                .arg(result)
                .arg(QString::fromLocal8Bit(std::strerror(errno)));
    }
    return {};
}
