// SPDX-License-Identifier: GPL-3.0-or-later
#include "ControlCalls.h"
#include "HoldingProcess.h"
#include "PtyPair.h"
#include "serial/control/CommControl.h"
#include "serial/ports/DeviceHolders.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

using namespace serial;
using automation::Variant;
using Hold = HoldingProcess::Hold;

Q_DECLARE_METATYPE(HoldingProcess::Hold)

namespace {

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What another program makes of the lock file at `path`, read as lockdev, minicom and
// picocom read one: four bytes are the process id itself, anything else is text that starts
// with it.
pid_t ownerAsOthersReadIt(const QString &path)
{
    const QByteArray content = contentOf(path);
    if (content.size() == 4) {
        qint32 pid = 0;
        std::memcpy(&pid, content.constData(), sizeof pid);
        return pid;
    }
    int pid = 0;
    return std::sscanf(content.constData(), "%d", &pid) == 1 ? pid : 0;
}

// Whether another process may take flock(2) on `device` now.
bool othersMayLock(const QString &device)
{
    const pid_t child = fork();
    if (child == 0) {
        const int fd =
            ::open(QFile::encodeName(device).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        _exit(fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

speed_t speedOf(const PtyPair &pty)
{
    const termios line = pty.slaveTermios();
    return cfgetospeed(&line);
}

// picocom ends its process group on a signal: it gets one of its own.
void inSessionOfItsOwn(QProcess &process)
{
    process.setChildProcessModifier([] { setsid(); });
}

void setAge(const QString &path, int seconds)
{
    const time_t then = time(nullptr) - seconds;
    const utimbuf times{then, then};
    utime(QFile::encodeName(path).constData(), &times);
}

} // namespace

// A line has one owner: the control leaves a device that another running program holds, in any
// of the ways serial programs hold one, and holds its own so that the others see it. The other
// programs are child processes of the test's, and picocom where it is installed.
class TestDeviceHolds : public QObject {
    Q_OBJECT

private slots:
    void anotherProgramsHoldIsHonoured_data()
    {
        QTest::addColumn<Hold>("hold");
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("UUCP lock file") << Hold::UucpLock << QByteArray("cu");
        QTest::newRow("binary lock file") << Hold::BinaryLock << QByteArray("kermit");
        QTest::newRow("minicom's lock file") << Hold::MinicomLock << QByteArray("minicom");
        QTest::newRow("QLockFile's lock file") << Hold::QtLock << QByteArray("cutecom");
        QTest::newRow("flock") << Hold::Flock << QByteArray("picocom");
        // As root, opening the device passes TIOCEXCL; the device is asked whether it is set.
        QTest::newRow("TIOCEXCL") << Hold::Exclusive << QByteArray("gtkterm");
    }
    // The open is refused before anything is written to the device, the message names the
    // holder, and a lock file stays as its owner wrote it, however old; once the holder has let
    // go, the device opens.
    void anotherProgramsHoldIsHonoured()
    {
        QFETCH(Hold, hold);
        QFETCH(QByteArray, name);
        PtyPair pty;
        QVERIFY(pty.isValid());
        HoldingProcess holder(pty.slavePath(), hold, name);
        QVERIFY(holder.isValid());
        const QString lockFile = HoldingProcess::lockFileOf(pty.slavePath());
        QByteArray written;
        if (HoldingProcess::isLockFile(hold)) {
            written = contentOf(lockFile);
            // QSerialPort takes a lock file of another form over once it is 30 s old.
            setAge(lockFile, 3600);
        }
        const speed_t speed = speedOf(pty);
        CommControl control;
        control.put(dispid::Settings, Variant(speed == B9600 ? QStringLiteral("19200,N,8,1")
                                                             : QStringLiteral("9600,N,8,1")));
        control.put(dispid::CommPort, number(pty.port()));
        const QString error =
            errorOf([&] { control.put(dispid::PortOpen, Variant::fromBool(true)); });
        QCOMPARE(error, QStringLiteral("Cannot open COM2 (%1): the device is in use by %2 (PID %3)")
                            .arg(pty.slavePath(), QString::fromLatin1(name))
                            .arg(holder.pid()));
        QCOMPARE(control.get(dispid::PortOpen), Variant::fromBool(false));
        QCOMPARE(speedOf(pty), speed);
        if (HoldingProcess::isLockFile(hold))
            QCOMPARE(contentOf(lockFile), written);

        holder.release();
        QCOMPARE(errorOf([&] { control.put(dispid::PortOpen, Variant::fromBool(true)); }),
                 QString());
        QVERIFY(speedOf(pty) != speed);
    }

    void leftBehindLockIsTakenOver_data()
    {
        QTest::addColumn<Hold>("hold");
        QTest::newRow("UUCP") << Hold::UucpLock;
        QTest::newRow("binary") << Hold::BinaryLock;
        QTest::newRow("minicom's") << Hold::MinicomLock;
        QTest::newRow("QLockFile's") << Hold::QtLock;
    }
    // A lock file naming a process that has ended holds nothing, however fresh: the control
    // takes the device, and the lock file is its own.
    void leftBehindLockIsTakenOver()
    {
        QFETCH(Hold, hold);
        PtyPair pty;
        QVERIFY(pty.isValid());
        const QString lockFile = HoldingProcess::lockFileOf(pty.slavePath());
        const pid_t ended = HoldingProcess::endedProcess();
        QVERIFY(ended > 0);
        {
            QFile file(lockFile);
            QVERIFY(file.open(QIODevice::NewOnly));
            file.write(HoldingProcess::lockContent(hold, ended, "minicom"));
        }
        CommControl control;
        QCOMPARE(errorOf([&] { openPort(control, pty); }), QString());
        QCOMPARE(ownerAsOthersReadIt(lockFile), getpid());
        control.put(dispid::PortOpen, Variant::fromBool(false));
        QVERIFY(!QFile::exists(lockFile));
    }

    // While the control has the device, other programs see it held: flock(2) is taken, and the
    // lock file names this process in the form lockdev, minicom and picocom read. Closed, the
    // device is free again.
    void ownHoldIsSeenByOthers()
    {
        PtyPair pty;
        QVERIFY(pty.isValid());
        CommControl control;
        openPort(control, pty);
        QVERIFY(!othersMayLock(pty.slavePath()));
        QCOMPARE(ownerAsOthersReadIt(HoldingProcess::lockFileOf(pty.slavePath())), getpid());
        control.put(dispid::PortOpen, Variant::fromBool(false));
        QVERIFY(othersMayLock(pty.slavePath()));
    }

    // picocom (Debian's takes flock, not lock files): refused while the control has the device,
    // and it keeps the control out while it has it.
    void picocomBothWays()
    {
        const QString picocom = QStandardPaths::findExecutable(QStringLiteral("picocom"));
        if (picocom.isEmpty())
            QSKIP("picocom is not installed (Debian package picocom)");
        PtyPair pty;
        QVERIFY(pty.isValid());
        {
            CommControl control;
            openPort(control, pty);
            QProcess second;
            inSessionOfItsOwn(second);
            second.setProcessChannelMode(QProcess::MergedChannels);
            second.start(picocom, {QStringLiteral("-q"), QStringLiteral("-X"), pty.slavePath()});
            QVERIFY(second.waitForFinished(arrivalTimeoutMs));
            const QByteArray said = second.readAll();
            QVERIFY2(second.exitCode() != 0 && said.contains("cannot lock"), said.constData());
        }

        QProcess first;
        inSessionOfItsOwn(first);
        first.setProcessChannelMode(QProcess::MergedChannels);
        first.setStandardInputFile(QProcess::nullDevice());
        first.start(picocom, {QStringLiteral("-q"), QStringLiteral("--exit-after"),
                              QString::number(60000), pty.slavePath()});
        QVERIFY(first.waitForStarted());
        // It holds the device once its flock is there (looked up rather than tried: a try would
        // keep picocom from taking it).
        QTRY_VERIFY_WITH_TIMEOUT(
            serial::flockHolders(pty.slavePath()).contains(first.processId()) ||
                first.state() == QProcess::NotRunning,
            arrivalTimeoutMs);
        QVERIFY2(first.state() == QProcess::Running, first.readAll().constData());
        CommControl control;
        QCOMPARE(errorOf([&] { openPort(control, pty); }),
                 QStringLiteral("Cannot open COM2 (%1): the device is in use by picocom (PID %2)")
                     .arg(pty.slavePath())
                     .arg(first.processId()));
        first.terminate();
        QVERIFY(first.waitForFinished(arrivalTimeoutMs));
        QCOMPARE(errorOf([&] { openPort(control, pty); }), QString());
    }
};

QTEST_GUILESS_MAIN(TestDeviceHolds)
#include "tst_deviceholds.moc"
