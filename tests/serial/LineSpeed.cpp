// SPDX-License-Identifier: GPL-3.0-or-later
#include "LineSpeed.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

long lineOutputSpeed(const char *path)
{
    // O_NOCTTY keeps the device from becoming the controlling terminal; O_NONBLOCK keeps the open
    // from waiting for a carrier signal.
    const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    termios2 t{};
    const int result = ioctl(fd, TCGETS2, &t);
    close(fd);
    return result == 0 ? long(t.c_ospeed) : -1;
}
