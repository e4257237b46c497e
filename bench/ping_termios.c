/* SPDX-License-Identifier: GPL-3.0-or-later */
/* The floor for bench_script: N ping exchanges on the line COM2 names, as the least a program
 * can do with termios alone. Opens the line raw at 9600 baud, 8N1; then N times writes "ping"
 * and reads until the 4 bytes "ping" are back. Exit code 0 when every reply was right. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    const char *device = getenv("COM2");
    if (argc != 2 || !device) {
        fprintf(stderr, "usage: COM2=DEVICE %s N\n", argv[0]);
        return 2;
    }
    const long exchanges = strtol(argv[1], NULL, 10);
    const int fd = open(device, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        perror(device);
        return 3;
    }
    struct termios settings;
    if (tcgetattr(fd, &settings) != 0) {
        perror(device);
        return 3;
    }
    cfmakeraw(&settings);
    cfsetspeed(&settings, B9600);
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &settings) != 0 || tcflush(fd, TCIOFLUSH) != 0) {
        perror(device);
        return 3;
    }
    for (long i = 0; i < exchanges; ++i) {
        if (write(fd, "ping", 4) != 4) {
            perror(device);
            return 3;
        }
        char reply[4];
        size_t got = 0;
        while (got < sizeof reply) {
            const ssize_t n = read(fd, reply + got, sizeof reply - got);
            if (n <= 0) {
                perror(device);
                return 3;
            }
            got += (size_t)n;
        }
        if (memcmp(reply, "ping", 4) != 0)
            return 1;
    }
    close(fd);
    return 0;
}
