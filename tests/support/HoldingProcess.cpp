// SPDX-License-Identifier: GPL-3.0-or-later
#include "HoldingProcess.h"

#include <QFile>
#include <QSysInfo>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// Only a leading "/dev/" is dropped; any other path keeps its first slash as an underscore, so
// "/tmp/x" gives "LCK.._tmp_x".
QString HoldingProcess::lockFileOf(const QString &device)
{
    QString name = device.startsWith(QLatin1String("/dev/")) ? device.sliced(5) : device;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QStringLiteral("/run/lock/LCK..") + name;
}

// Process 42 is written as eight blanks and "42" in the ten-wide forms, and without padding in
// QLockFile's. The two holds that take the device itself have no content.
QByteArray HoldingProcess::lockContent(Hold hold, pid_t pid, const QByteArray &name)
{
    switch (hold) {
    case Hold::UucpLock:
        return QByteArray::number(pid).rightJustified(10, ' ') + '\n';
    case Hold::BinaryLock: {
        // Fixes the size at four bytes, in the byte order of this machine.
        const qint32 id = pid;
        return QByteArray(reinterpret_cast<const char *>(&id), sizeof id);
    }
    case Hold::MinicomLock:
        return QByteArray::number(pid).rightJustified(10, ' ') + ' ' + name + " root\n";
    case Hold::QtLock:
        return QByteArray::number(pid) + '\n' + name + '\n' + QSysInfo::machineHostName().toUtf8() +
               '\n';
    case Hold::Flock:
    case Hold::Exclusive:
        break;
    }
    return {};
}

// Waiting for the child matters: until it is reaped, its id still belongs to a zombie and would
// look like a process that exists. Gives -1 when fork() fails.
pid_t HoldingProcess::endedProcess()
{
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    if (child > 0)
        waitpid(child, nullptr, 0);
    return child;
}

HoldingProcess::HoldingProcess(const QString &device, Hold hold, const QByteArray &name)
{
    // Everything the child needs is made here: between fork() and _exit() it only makes
    // system calls.
    const QByteArray devicePath = QFile::encodeName(device);
    const QByteArray lockPath = QFile::encodeName(lockFileOf(device));
    // The content with a place for the child's own id, which only it knows.
    const QByteArray content = lockContent(hold, 0x7fffffff, name);
    // The placeholder, 2147483647, has ten digits and so fills the ten-wide field without a blank:
    // where it is found is where the field begins.
    const QByteArray idText = QByteArray::number(0x7fffffff);
    const qsizetype idAt = hold == Hold::BinaryLock ? -1 : content.indexOf(idText);
    int ready[2];
    int release[2];
    if (pipe2(ready, O_CLOEXEC) != 0)
        return;
    // Close-on-exec keeps programs the test starts from inheriting the write end, which would hold
    // the child back after release().
    if (pipe2(release, O_CLOEXEC) != 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return;
    }
    const pid_t child = fork();
    if (child == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        // The kernel keeps the first 15 bytes of the name.
        prctl(PR_SET_NAME, name.constData());
        bool held = false;
        int fd = -1;
        if (isLockFile(hold)) {
            char text[256];
            size_t length = 0;
            if (hold == Hold::BinaryLock) {
                const qint32 id = getpid();
                std::memcpy(text, &id, sizeof id);
                length = sizeof id;
            } else {
                // The id, in the width the form gives it, where the placeholder stood.
                const int width = hold == Hold::QtLock ? 0 : 10;
                // Puts together what stood before the placeholder, the id, and what stood after
                // it. Process 1234 in a ten-wide form gets six blanks before it; QLockFile's form
                // has nothing before the id and no padding.
                const int written =
                    std::snprintf(text, sizeof text, "%.*s%*d%s", int(idAt), content.constData(),
                                  width, int(getpid()), content.constData() + idAt + idText.size());
                length = written > 0 ? size_t(written) : 0;
            }
            // O_EXCL makes this fail when the lock file exists already, and the child then reports
            // no hold.
            fd = ::open(lockPath.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            held = fd >= 0 && ::write(fd, text, length) == ssize_t(length);
            if (fd >= 0)
                ::close(fd);
        } else {
            // O_NOCTTY keeps the device from becoming the child's controlling terminal, and
            // O_NONBLOCK keeps the open from waiting for a carrier.
            fd = ::open(devicePath.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            held = fd >= 0 && (hold == Hold::Flock ? flock(fd, LOCK_EX | LOCK_NB) == 0
                                                   : ioctl(fd, TIOCEXCL) == 0);
        }
        // The byte tells the constructor that the hold is in place. The child then blocks until
        // the write end of the other pipe closes, which also happens when the test process dies.
        if (held && ::write(ready[1], "r", 1) == 1) {
            char byte;
            while (::read(release[0], &byte, 1) > 0) {
            }
        }
        if (isLockFile(hold))
            unlink(lockPath.constData());
        // As a Qt program lets go: the flag is the device's, and outlasts a close that is not
        // the device's last.
        if (hold == Hold::Exclusive && fd >= 0)
            ioctl(fd, TIOCNXCL);
        // Not exit(), which would run the exit handlers and flush the buffers copied from the test
        // process.
        _exit(held ? 0 : 1);
    }
    ::close(ready[1]);
    ::close(release[0]);
    m_release = release[1];
    char byte;
    // With the parent's copy of the write end closed, a child that ends without a hold makes this
    // read return 0 instead of blocking.
    if (child > 0 && ::read(ready[0], &byte, 1) == 1)
        m_pid = child;
    ::close(ready[0]);
    // A child that got no hold is on its way out; it is reaped here because release() only waits
    // for a valid one.
    if (m_pid < 0 && child > 0)
        waitpid(child, nullptr, 0);
}

HoldingProcess::~HoldingProcess()
{
    release();
}

void HoldingProcess::release()
{
    // The pipe has to close before the wait, or the child would never end and waitpid() would
    // block. Both fields are reset, so the destructor may follow an earlier call.
    if (m_release >= 0) {
        ::close(m_release);
        m_release = -1;
    }
    if (m_pid > 0) {
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
}
