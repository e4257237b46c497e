// SPDX-License-Identifier: GPL-3.0-or-later
// The control's properties, its settings, and opening and closing ports on real
// pseudo-terminals.
#include "ControlCalls.h"
#include "LineSpeed.h"
#include "PtyPair.h"
#include "ScopedEnv.h"
#include "serial/CommConstants.h"
#include "serial/control/CommControl.h"
#include "serial/control/Registration.h"
#include "serial/ports/DeviceHolders.h"

#include "automation/ClassRegistry.h"

#include <QFileInfo>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <acl/libacl.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/acl.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>

using automation::Variant;
using serial::CommControl;
namespace dispid = serial::dispid;

// Makes Variant a meta-type, which is how a data table holds it in a column and QFETCH hands it
// back, as valueOfWrongTypeNamesTheProperty does.
Q_DECLARE_METATYPE(automation::Variant)

namespace {

// Decodes UTF-8 literals, so that the tables can give a string value in place. Tests that already
// hold a QString wrap it in Variant themselves.
Variant text(const char *value)
{
    return Variant(QString::fromUtf8(value));
}

} // namespace

// The tests drive CommControl by property id, mostly with the slave end of a PtyPair as its
// device, and read refusals as text through errorOf, where an empty string means that the call
// went through. Cases that need a second user or a second process fork a child, and skip
// themselves where the machine cannot provide one.
class TestCommControl : public QObject {
    Q_OBJECT

    // Whether `error` is `start` and the reason for a device that does not exist, which goes on
    // to name the adapters plugged into this machine, or to say that there are none.
    static bool isMissingDevice(const QString &error, const QString &start)
    {
        // Which ending applies depends on the machine. The one without adapters is compared in
        // full, the other only up to the folder, because the names after it differ from one
        // machine to the next.
        const QString missing = start + QStringLiteral("the device does not exist");
        return error == missing + QStringLiteral(", and /dev/serial/by-id shows no USB serial "
                                                 "adapter plugged in") ||
               error.startsWith(missing + QStringLiteral("; plugged in: /dev/serial/by-id/"));
    }

    // What `attempt` returns when an unprivileged user makes it: as root, a child process
    // that has become nobody, with `group` as its group and no other, makes it and hands its
    // text back through a pipe. Nothing when the child could not become nobody.
    static std::optional<QString> asNobody(const std::function<QString()> &attempt, gid_t group)
    {
        // Without root the process is already unprivileged and cannot change its ids, so the
        // attempt runs right here and `group` has no effect.
        if (geteuid() != 0)
            return attempt();
        // Made before the fork so that both processes share it. The child has its own copy of
        // memory, so a string it builds can only come back as bytes.
        int pipeFds[2];
        if (pipe(pipeFds) != 0)
            return std::nullopt;
        const pid_t child = fork();
        if (child < 0)
            return std::nullopt;
        if (child == 0) {
            ::close(pipeFds[0]);
            // The order matters: once the user id is no longer root's, the process may not change
            // its groups any more. Clearing the supplementary groups first leaves `group` as the
            // only one that can grant access.
            if (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(65534) != 0)
                _exit(3);
            const QByteArray text = attempt().toUtf8();
            const bool written =
                ::write(pipeFds[1], text.constData(), text.size()) == ssize_t(text.size());
            // _exit ends the child on the spot, without running the exit handlers and static
            // destructors it copied from the test program and without returning into the rest of
            // the test run.
            _exit(written ? 0 : 4);
        }
        ::close(pipeFds[1]);
        QByteArray text;
        char chunk[512];
        // Reads until the end of the stream, which comes only when no process holds the write end.
        // That is why the parent closes its own copy beforehand; with it open, this loop would
        // never finish.
        for (ssize_t n; (n = ::read(pipeFds[0], chunk, sizeof chunk)) > 0;)
            text.append(chunk, n);
        ::close(pipeFds[0]);
        // Waiting comes after the reading: a child whose text did not fit into the pipe would
        // block in its write, and a parent already waiting for it would never drain the pipe.
        int status = 0;
        waitpid(child, &status, 0);
        // Exit code 3 (ids not changed), 4 (text not written whole) or death by a signal all give
        // nullopt. That differs from an empty string, which means that the attempt met no error.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return std::nullopt;
        return QString::fromUtf8(text);
    }

    // A process named `name` that has a device for as long as the guard lives: through its lock
    // file, as another Qt program takes it, or opened exclusively, as ModemManager opens a new
    // device. As root it may become nobody first, a user whose processes nobody may look into.
    class DeviceHolder {
    public:
        // Returns only when the child has the device or has given up, so a test can try to open it
        // straight away. On failure pid() is -1, which the caller has to check.
        DeviceHolder(const QString &device, const QByteArray &name, bool lockFile, bool asNobody)
        {
            // `device` has to begin with "/dev/". For example "/dev/pts/5" becomes "pts/5", then
            // "pts_5", and the lock file is /run/lock/LCK..pts_5.
            QString lockName = device.sliced(5); // without "/dev/"
            lockName.replace(QLatin1Char('/'), QLatin1Char('_'));
            m_lockFile = QFile::encodeName(QStringLiteral("/run/lock/LCK..") + lockName);
            // As QLockFile writes it, for the program that runs; QSerialPort takes a lock file
            // of any other shape, or of a program of another name, for one left behind.
            const QByteArray lock =
                "%1\n" + QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8() +
                "\n" + QSysInfo::machineHostName().toUtf8() + "\n";
            const QByteArray path = QFile::encodeName(device);
            // `ready` brings one byte from the child once it has the device. `release` carries no
            // data at all: the closing of its write end tells the child to let go.
            int ready[2];
            int release[2];
            if (pipe(ready) != 0 || pipe(release) != 0)
                return;
            m_pid = fork();
            if (m_pid == 0) {
                ::close(ready[0]);
                ::close(release[1]);
                // Sets the name the kernel reports for the process, which is the name the busy
                // message is expected to show. The kernel keeps 15 characters of it;
                // "ModemManager" has 12.
                prctl(PR_SET_NAME, name.constData());
                // Groups go before the user id, as in asNobody. Changing ids makes the kernel mark
                // a process as not dumpable, which closes its /proc entries to other processes of
                // the same user; setting the flag again lets an opener running as nobody see which
                // files this holder has open.
                bool held = !asNobody || (setgroups(0, nullptr) == 0 && setgid(65534) == 0 &&
                                          setuid(65534) == 0 && prctl(PR_SET_DUMPABLE, 1) == 0);
                if (held && lockFile) {
                    // With O_EXCL the creation fails if the lock file already exists. Then `held`
                    // is false, no ready byte is sent, and the constructor reports the failure.
                    const int fd = open(m_lockFile.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                    // The process id can only be filled in here, after the fork, since the lock
                    // has to name the child and not the test. With id 4321 the first line becomes
                    // "4321".
                    const QByteArray text =
                        QByteArray(lock).replace("%1", QByteArray::number(getpid()));
                    held = fd >= 0 && ::write(fd, text.constData(), text.size()) == text.size();
                } else if (held) {
                    // The descriptor is left open on purpose: it is what holds the device, until
                    // the process ends. TIOCEXCL makes later opens by unprivileged users fail as
                    // busy.
                    const int fd = open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
                    held = fd >= 0 && ioctl(fd, TIOCEXCL) == 0;
                }
                // The byte goes out only when the device is held. Otherwise the child ends, its
                // end of the pipe closes, and the parent's read returns 0 instead of 1.
                if (held && ::write(ready[1], "r", 1) == 1) {
                    char byte;
                    // Blocks until the parent closes its end, when read returns 0. The same
                    // happens if the test process dies, so the holder does not outlive it.
                    while (::read(release[0], &byte, 1) > 0) {
                    }
                }
                // Removed before the process ends, so the lock file is gone by the time waitpid in
                // the destructor returns.
                if (lockFile)
                    unlink(m_lockFile.constData());
                _exit(0);
            }
            ::close(ready[1]);
            ::close(release[0]);
            // From here on the guard owns the only write end the parent has, and closing it is
            // what ends the child.
            m_release = release[1];
            char byte;
            // Waits for the ready byte. The parent's own copy of the write end is closed by now,
            // so a child that gives up shows as end of stream and not as an endless wait.
            if (m_pid < 0 || ::read(ready[0], &byte, 1) != 1)
                m_pid = -1;
            ::close(ready[0]);
        }
        // The pipe is closed before the wait. The child stays in its read until then, so waiting
        // first would hang. After the wait the device is free again.
        ~DeviceHolder()
        {
            if (m_release >= 0)
                ::close(m_release);
            if (m_pid > 0)
                waitpid(m_pid, nullptr, 0);
        }
        // A copy would close the same descriptor and wait for the same process a second time.
        DeviceHolder(const DeviceHolder &) = delete;
        DeviceHolder &operator=(const DeviceHolder &) = delete;
        pid_t pid() const { return m_pid; }

    private:
        // Set before the fork, because it is the child that creates and removes the file.
        QByteArray m_lockFile;
        // Positive only while a child is known to hold the device, which is what tests check
        // before relying on it.
        pid_t m_pid = -1;
        // Stays -1 when the pipes could not be made, and the destructor then has nothing to close.
        int m_release = -1;
    };

private slots:
    // Goes through the registry and the interface it returns, where the other tests construct
    // CommControl directly, and reads the defaults after initNew().
    void createdThroughTheRegistryWithDefaults()
    {
        automation::ClassRegistry registry;
        serial::registerCommControl(registry);
        const auto control = registry.create(serial::commControlClassId);
        QVERIFY(control->invisibleAtRuntime());
        control->initNew();
        QCOMPARE(control->get(dispid::CommPort), number(1));
        QCOMPARE(control->get(dispid::InBufferSize), number(1024));
        QCOMPARE(control->get(dispid::OutBufferSize), number(512));
        QCOMPARE(control->get(dispid::InputLen), number(0));
        QCOMPARE(control->get(dispid::RThreshold), number(0));
        QCOMPARE(control->get(dispid::InBufferCount), number(0));
        QCOMPARE(control->get(dispid::Settings), text("9600,N,8,1"));
        QCOMPARE(control->get(dispid::PortOpen), Variant::fromBool(false));
        QCOMPARE(control->get(dispid::EOFEnable), Variant::fromBool(false));
    }

    // The blocks differ as much as possible in length and content, yet every row expects the same
    // result: the defaults, and a control that can still open a port.
    void anySavedStateBlockStartsFresh_data()
    {
        QTest::addColumn<QByteArray>("block");
        QTest::newRow("the program's block")
            << QByteArray::fromHex("2143341208000000ed030000ed03000001568a6400000600000001000004"
                                   "000000020000802500000000080000000000000000003f00000001000000");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("short") << QByteArray::fromHex("21433412");
        QTest::newRow("garbage") << QByteArray(300, '\xA5');
    }
    void anySavedStateBlockStartsFresh()
    {
        QFETCH(QByteArray, block);
        PtyPair pty;
        QVERIFY(pty.isValid());
        CommControl control;
        // Moves the size off its default first. Reading 1024 after load() then proves that loading
        // reset the property and did not merely leave it alone.
        control.put(dispid::InBufferSize, number(77));
        control.load(block);
        QCOMPARE(control.get(dispid::InBufferSize), number(1024));
        QCOMPARE(control.get(dispid::Settings), text("9600,N,8,1"));
        openPort(control, pty);
        QCOMPARE(control.get(dispid::PortOpen), Variant::fromBool(true));
    }

    // Covers both directions and both signs: an id above the known ones on reading, a negative one
    // on writing. The message has to give the number unchanged.
    void unknownPropertyIdIsAnError()
    {
        CommControl control;
        QCOMPARE(errorOf([&] { control.get(99); }), QStringLiteral("Unknown property id 99"));
        QCOMPARE(errorOf([&] { control.put(-3, number(1)); }),
                 QStringLiteral("Unknown property id -3"));
    }

    void readingWriteOnlyOrWritingReadOnlyIsAnError_data()
    {
        QTest::addColumn<bool>("write");
        QTest::addColumn<int>("property");
        QTest::addColumn<QString>("expected");
        // The property ids are cast to int throughout these tables because QTest insists that each
        // value streamed into a row has exactly the type of its column.
        QTest::newRow("read OutData")
            << false << int(dispid::OutData) << QStringLiteral("OutData is write-only");
        QTest::newRow("write InData")
            << true << int(dispid::InData) << QStringLiteral("InData is read-only");
        QTest::newRow("write CommEvent")
            << true << int(dispid::CommEvent) << QStringLiteral("CommEvent is read-only");
    }
    void readingWriteOnlyOrWritingReadOnlyIsAnError()
    {
        QFETCH(bool, write);
        QFETCH(int, property);
        QFETCH(QString, expected);
        CommControl control;
        // The value "x" is beside the point: the refusal has to be about the direction of access.
        // Only the start of the message is compared, so it may go on to say more.
        const QString error = errorOf([&] {
            if (write)
                control.put(property, text("x"));
            else
                control.get(property);
        });
        QVERIFY2(error.startsWith(expected), qPrintable(error));
    }

    void valueOfWrongTypeNamesTheProperty_data()
    {
        QTest::addColumn<int>("property");
        QTest::addColumn<Variant>("value");
        QTest::addColumn<QString>("name");
        QTest::newRow("CommPort text") << int(dispid::CommPort) << text("two") << "CommPort";
        // A default-constructed Variant holds no value. It must be refused like any other wrong
        // type and not be taken for 0 or for an empty string.
        QTest::newRow("CommPort empty") << int(dispid::CommPort) << Variant() << "CommPort";
        QTest::newRow("InBufferSize bytes")
            << int(dispid::InBufferSize) << bytes("\x01") << "InBufferSize";
        QTest::newRow("RThreshold text") << int(dispid::RThreshold) << text("1x") << "RThreshold";
        // 40000 is a well-formed number but lies above 32767, the largest signed 16-bit value, so
        // it is reported as an invalid value and not as one out of range.
        QTest::newRow("InputLen text out of 16 bits")
            << int(dispid::InputLen) << text("40000") << "InputLen";
        QTest::newRow("PortOpen text") << int(dispid::PortOpen) << text("True") << "PortOpen";
        QTest::newRow("PortOpen bytes") << int(dispid::PortOpen) << bytes("\x01") << "PortOpen";
        QTest::newRow("Settings number") << int(dispid::Settings) << number(9600) << "Settings";
        QTest::newRow("Settings empty") << int(dispid::Settings) << Variant() << "Settings";
        QTest::newRow("OutData number") << int(dispid::OutData) << number(65) << "OutData";
        QTest::newRow("OutData empty") << int(dispid::OutData) << Variant() << "OutData";
        QTest::newRow("EOFEnable text") << int(dispid::EOFEnable) << text("on") << "EOFEnable";
    }
    void valueOfWrongTypeNamesTheProperty()
    {
        QFETCH(int, property);
        QFETCH(Variant, value);
        QFETCH(QString, name);
        CommControl control;
        const QString error = errorOf([&] { control.put(property, value); });
        QVERIFY2(error.contains(QStringLiteral("Invalid value for ") + name), qPrintable(error));
        // The message must also name the type that was passed, so that the caller can tell what
        // arrived and not only where.
        QVERIFY2(error.contains(value.typeName()), qPrintable(error));
    }

    // These values have the right type but lie outside the property's range. The limits differ: 0
    // is refused for the port number and InBufferSize, while RThreshold and InputLen start out at
    // 0 and are therefore tried with -1.
    void valueOutOfRangeIsRefusedAndKeepsTheOldOne_data()
    {
        QTest::addColumn<int>("property");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("name");
        QTest::newRow("CommPort 0") << int(dispid::CommPort) << 0 << "CommPort";
        QTest::newRow("CommPort -2") << int(dispid::CommPort) << -2 << "CommPort";
        QTest::newRow("InBufferSize 0") << int(dispid::InBufferSize) << 0 << "InBufferSize";
        QTest::newRow("OutBufferSize -5") << int(dispid::OutBufferSize) << -5 << "OutBufferSize";
        QTest::newRow("RThreshold -1") << int(dispid::RThreshold) << -1 << "RThreshold";
        QTest::newRow("InputLen -1") << int(dispid::InputLen) << -1 << "InputLen";
    }
    void valueOutOfRangeIsRefusedAndKeepsTheOldOne()
    {
        QFETCH(int, property);
        QFETCH(int, value);
        QFETCH(QString, name);
        CommControl control;
        // Taken before the refused write and compared after it. CommPort, for instance, starts at
        // 1, refuses 0 with a message that names both the property and the 0, and still reads 1.
        const Variant before = control.get(property);
        const QString error = errorOf([&] { control.put(property, number(value)); });
        QVERIFY2(error.contains(name) && error.contains(QString::number(value)), qPrintable(error));
        QCOMPARE(control.get(property), before);
    }

    // The count is a property that can be written, but only with 0. Any other number is refused by
    // name and value, even while the port is closed.
    void inBufferCountTakesOnlyZero()
    {
        CommControl control;
        const QString error = errorOf([&] { control.put(dispid::InBufferCount, number(5)); });
        QVERIFY2(error.contains("InBufferCount") && error.contains("5"), qPrintable(error));
        QCOMPARE(errorOf([&] { control.put(dispid::InBufferCount, number(0)); }), QString());
    }

    void numbersArriveAsAnyVariantReadableAsOne()
    {
        CommControl control;
        // Text is accepted when it reads as a number, blanks around it included: " 7 " gives 7.
        // The Settings string is stricter about blanks.
        control.put(dispid::CommPort, text(" 7 "));
        QCOMPARE(control.get(dispid::CommPort), number(7));
        // A raw boolean of 1 counts as the number 1. In the other direction a raw 4 is true for
        // EOFEnable, and it reads back as the ordinary true and not as 4.
        control.put(dispid::RThreshold, Variant::fromRawBool(1));
        QCOMPARE(control.get(dispid::RThreshold), number(1));
        control.put(dispid::EOFEnable, Variant::fromRawBool(4));
        QCOMPARE(control.get(dispid::EOFEnable), Variant::fromBool(true));
        control.put(dispid::EOFEnable, number(0));
        QCOMPARE(control.get(dispid::EOFEnable), Variant::fromBool(false));
    }

    void settingsAreParsedStrictly_data()
    {
        QTest::addColumn<QString>("written");
        QTest::addColumn<QString>("readBack"); // empty: refused
        QTest::addColumn<QStringList>("errorNames");

        // Accepted strings come back with the parity letter in upper case and everything else
        // unchanged: "115200,e,7,2" reads back as "115200,E,7,2".
        QTest::newRow("default") << "9600,N,8,1"
                                 << "9600,N,8,1" << QStringList();
        QTest::newRow("lower-case parity") << "115200,e,7,2"
                                           << "115200,E,7,2" << QStringList();
        QTest::newRow("odd, five bits") << "300,O,5,1"
                                        << "300,O,5,1" << QStringList();
        QTest::newRow("mark, custom rate") << "250000,m,8,1"
                                           << "250000,M,8,1" << QStringList();
        QTest::newRow("space, six bits") << "1200,S,6,2"
                                         << "1200,S,6,2" << QStringList();

        // Each refused row lists fragments the message must contain: the field at fault and the
        // offending text in quotes, or for a wrong number of fields the word "four", mostly with
        // the count that was found.
        QTest::newRow("three fields") << "9600,N,8" << QString() << QStringList{"four", "3"};
        QTest::newRow("five fields") << "9600,N,8,1,0" << QString() << QStringList{"four", "5"};
        QTest::newRow("nothing") << "" << QString() << QStringList{"four"};
        QTest::newRow("zero baud") << "0,N,8,1" << QString() << QStringList{"baud", "\"0\""};
        QTest::newRow("negative baud")
            << "-9600,N,8,1" << QString() << QStringList{"baud", "\"-9600\""};
        QTest::newRow("letters in baud")
            << "96OO,N,8,1" << QString() << QStringList{"baud", "\"96OO\""};
        // Blanks are not trimmed within a field, neither here nor after the stop bits, and the
        // quotes in the message make them visible.
        QTest::newRow("blank before baud")
            << " 9600,N,8,1" << QString() << QStringList{"baud", "\" 9600\""};
        // 99999999999 is above 4294967295, the largest unsigned 32-bit number, and must be refused
        // and not wrapped round to some smaller rate.
        QTest::newRow("baud beyond 32 bits")
            << "99999999999,N,8,1" << QString() << QStringList{"baud", "\"99999999999\""};
        QTest::newRow("unknown parity")
            << "9600,X,8,1" << QString() << QStringList{"parity", "\"X\""};
        QTest::newRow("missing parity")
            << "9600,,8,1" << QString() << QStringList{"parity", "\"\""};
        QTest::newRow("parity word")
            << "9600,None,8,1" << QString() << QStringList{"parity", "\"None\""};
        QTest::newRow("nine data bits")
            << "9600,N,9,1" << QString() << QStringList{"data bits", "\"9\""};
        QTest::newRow("four data bits")
            << "9600,N,4,1" << QString() << QStringList{"data bits", "\"4\""};
        QTest::newRow("zero stop bits")
            << "9600,N,8,0" << QString() << QStringList{"stop bits", "\"0\""};
        // One and a half stop bits are refused, and here the message must list the choices, "1 or
        // 2", as well.
        QTest::newRow("one and a half stop bits")
            << "9600,N,8,1.5" << QString() << QStringList{"stop bits", "\"1.5\"", "1 or 2"};
        QTest::newRow("blank after stop bits")
            << "9600,N,8,1 " << QString() << QStringList{"stop bits", "\"1 \""};
    }
    void settingsAreParsedStrictly()
    {
        QFETCH(QString, written);
        QFETCH(QString, readBack);
        QFETCH(QStringList, errorNames);
        CommControl control;
        // Starts from settings that are not the default. If a refused string reset the control to
        // "9600,N,8,1" where it should leave it alone, the comparison below would show it.
        control.put(dispid::Settings, text("4800,E,7,2"));
        const QString error = errorOf([&] { control.put(dispid::Settings, Variant(written)); });
        if (readBack.isEmpty()) {
            // The message quotes the refused string whole before it gives the reason, so an empty
            // string shows as a pair of quotes.
            QVERIFY2(error.startsWith("Invalid Settings \"" + written + "\""), qPrintable(error));
            for (const QString &name : errorNames)
                QVERIFY2(error.contains(name), qPrintable(error + " lacks " + name));
            QCOMPARE(control.get(dispid::Settings), text("4800,E,7,2"));
        } else {
            QCOMPARE(error, QString());
            QCOMPARE(control.get(dispid::Settings), Variant(readBack));
        }
    }

    // Reads the line's state from the pseudo-terminal itself, not from the control, to show that
    // the default settings took effect in the kernel.
    void settingsReachTheLineOnOpen()
    {
        PtyPair pty;
        QVERIFY(pty.isValid());
        CommControl control;
        openPort(control, pty);
        const termios t = pty.slaveTermios();
        QCOMPARE(cfgetospeed(&t), speed_t(B9600));
        QCOMPARE(cfgetispeed(&t), speed_t(B9600));
        QCOMPARE(t.c_cflag & CSIZE, tcflag_t(CS8));
        // One masked comparison covers three things: no parity, a single stop bit and no hardware
        // flow control.
        QCOMPARE(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), tcflag_t(0));
        // The line has to be raw. Line mode would hold input back until a line end, echo would
        // send it back to the other side, and signal characters would be swallowed.
        QCOMPARE(t.c_lflag & (ICANON | ECHO | ISIG), tcflag_t(0));
        // Output and input must pass unchanged: no rewriting of line ends on the way out, no
        // carriage return turned into a line feed, and no XON or XOFF bytes taken out of the data.
        QCOMPARE(t.c_oflag & OPOST, tcflag_t(0));
        QCOMPARE(t.c_iflag & (ICRNL | IXON | IXOFF), tcflag_t(0));
    }

    void settingsChangeTheOpenLineAtOnce_data()
    {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<int>("speed");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("parityFlags"); // PARENB, PARODD, CMSPAR as set
        QTest::addColumn<bool>("twoStopBits");
        // The first two rows keep 8 bits without parity, so they go through the full check even
        // where pseudo-terminals refuse other formats.
        QTest::newRow("rate and stop bits")
            << "19200,N,8,2" << int(B19200) << int(CS8) << 0 << true;
        QTest::newRow("rate") << "115200,n,8,1" << int(B115200) << int(CS8) << 0 << false;
        QTest::newRow("even") << "19200,E,7,2" << int(B19200) << int(CS7) << int(PARENB) << true;
        QTest::newRow("odd") << "4800,o,5,1" << int(B4800) << int(CS5) << int(PARENB | PARODD)
                             << false;
        // Linux expresses mark and space parity by adding CMSPAR: with PARODD the parity bit is
        // constantly 1 (mark), without it constantly 0 (space).
        QTest::newRow("mark") << "38400,M,8,1" << int(B38400) << int(CS8)
                              << int(PARENB | PARODD | CMSPAR) << false;
        QTest::newRow("space") << "57600,S,6,2" << int(B57600) << int(CS6) << int(PARENB | CMSPAR)
                               << true;
    }
    void settingsChangeTheOpenLineAtOnce()
    {
        QFETCH(QString, settings);
        QFETCH(int, speed);
        QFETCH(int, size);
        QFETCH(int, parityFlags);
        QFETCH(bool, twoStopBits);
        PtyPair pty;
        QVERIFY(pty.isValid());
        CommControl control;
        openPort(control, pty);
        const QString error = errorOf([&] { control.put(dispid::Settings, Variant(settings)); });
        // Read after the change has been tried, so both branches below look at what the line has
        // now, whether the settings were taken or refused.
        const termios t = pty.slaveTermios();
        if ((parityFlags != 0 || size != CS8) && !pty.takesParityAndCharacterSize()) {
            // Linux 6.x keeps pseudo-terminals at 8 bits without parity: a clear refusal,
            // and the line stays as it was.
            const QString refused = QStringLiteral("Cannot apply Settings \"%1\" to COM2 (%2): "
                                                   "the device does not accept them (")
                                        .arg(settings, pty.slavePath());
            QVERIFY2(error.startsWith(refused), qPrintable(error));
            QVERIFY2(error.endsWith("; \"9600,N,8,1\" remain in force"), qPrintable(error));
            // A refusal has to be complete. "4800,o,5,1" must not leave the line at 4800 with the
            // old format, so the control's value, the rate, the character size and the stop bits
            // are all checked against the state before.
            QCOMPARE(control.get(dispid::Settings), text("9600,N,8,1"));
            QCOMPARE(cfgetospeed(&t), speed_t(B9600));
            QCOMPARE(t.c_cflag & (CSIZE | PARENB | CSTOPB), tcflag_t(CS8));
            return;
        }
        QCOMPARE(error, QString());
        QCOMPARE(int(cfgetospeed(&t)), speed);
        QCOMPARE(int(t.c_cflag & CSIZE), size);
        QCOMPARE(int(t.c_cflag & (PARENB | PARODD | CMSPAR)), parityFlags);
        QCOMPARE((t.c_cflag & CSTOPB) != 0, twoStopBits);
        // Upper case because the parity letter reads back that way: "115200,n,8,1" was written and
        // "115200,N,8,1" is expected.
        QCOMPARE(control.get(dispid::Settings), Variant(settings.toUpper()));
    }

    void openingWithSettingsTheDeviceRefusesFailsCleanly()
    {
        PtyPair pty;
        QVERIFY(pty.isValid());
        CommControl control;
        // Accepted while the port is closed, since the string itself is valid. Whether the device
        // can do it only shows when the port is opened.
        control.put(dispid::Settings, text("9600,E,7,1"));
        const QString error = errorOf([&] { openPort(control, pty); });
        if (pty.takesParityAndCharacterSize()) {
            QCOMPARE(error, QString());
            QCOMPARE(pty.slaveTermios().c_cflag & (CSIZE | PARENB), tcflag_t(CS7 | PARENB));
            return;
        }
        QVERIFY2(error.startsWith(QStringLiteral("Cannot open COM2 (%1): the device does not "
                                                 "accept Settings \"9600,E,7,1\"")
                                      .arg(pty.slavePath())),
                 qPrintable(error));
        QCOMPARE(control.get(dispid::PortOpen), Variant::fromBool(false));
        // The device was released again.
        CommControl other;
        // Opens the same device through a second control with default settings. This would fail as
        // in use if the first one had kept its hold after the failed open.
        openPort(other, pty);
        QCOMPARE(other.get(dispid::PortOpen), Variant::fromBool(true));
    }

    void customBaudRateReachesTheLine()
    {
        PtyPair pty;
        QVERIFY(pty.isValid());
        CommControl control;
        // One custom rate is set before the port opens and the other while it is open, so both
        // ways by which settings reach the line are covered.
        control.put(dispid::Settings, text("250000,N,8,1"));
        openPort(control, pty);
        QCOMPARE(lineOutputSpeed(qPrintable(pty.slavePath())), 250000L);
        control.put(dispid::Settings, text("31250,N,8,1"));
        QCOMPARE(lineOutputSpeed(qPrintable(pty.slavePath())), 31250L);
    }

    void missingDeviceNamesPortDeviceAndReason()
    {
        // The environment variable COM3 names the device for port 3, and the message has to show
        // the port and this path together.
        const ScopedEnv com3("COM3", "/nonexistent/ttyUSB9");
        CommControl control;
        control.put(dispid::CommPort, number(3));
        const QString error =
            errorOf([&] { control.put(dispid::PortOpen, Variant::fromBool(true)); });
        QVERIFY2(
            isMissingDevice(error, QStringLiteral("Cannot open COM3 (/nonexistent/ttyUSB9): ")),
            qPrintable(error));
        QCOMPARE(control.get(dispid::PortOpen), Variant::fromBool(false));
    }

    void nameLongerThanTheSystemAllowsIsNoDevice_data()
    {
        QTest::addColumn<QByteArray>("device");
        QTest::addColumn<QString>("reason");
        const QString tooLong = QStringLiteral(
            "the device name is too long, so no such device exists (the system takes at most "
            "255 bytes in one name and 4095 in all)");
        // 300 characters exceed the 255 allowed for one name, although the whole path is far below
        // 4095.
        QTest::newRow("a 300-character name") << "/dev/" + QByteArray(300, 'u') << tooLong;
        // "/dev" plus 500 times the 10 characters of "/serial-by" makes 5004, above the limit for
        // a path, while each single name has only 9.
        QTest::newRow("a 5,000-character path")
            << "/dev" + QByteArray("/serial-by").repeated(500) << tooLong;
        // 714 times 7 characters plus the 5 of "ttyS0" makes 5003, so here too only the total
        // length is over the limit.
        QTest::newRow("a 5,000-character path of short names that exist")
            << QByteArray("/dev/./").repeated(714) + "ttyS0" << tooLong;
        // /dev/null is not a folder, so nothing can exist below it. The empty reason sends this
        // row to isMissingDevice instead of a fixed text.
        QTest::newRow("below a file")
            << QByteArray("/dev/null/ttyUSB0") << QString(); // a missing device's reason
    }
    void nameLongerThanTheSystemAllowsIsNoDevice()
    {
        QFETCH(QByteArray, device);
        QFETCH(QString, reason);
        const ScopedEnv com2("COM2", device);
        CommControl control;
        control.put(dispid::CommPort, number(2));
        const QString error =
            errorOf([&] { control.put(dispid::PortOpen, Variant::fromBool(true)); });
        const QString start =
            QStringLiteral("Cannot open COM2 (%1): ").arg(QString::fromLatin1(device));
        // The text for a missing device depends on the adapters plugged in and needs the tolerant
        // comparison; the text about length is fixed and is compared whole.
        if (reason.isEmpty())
            QVERIFY2(isMissingDevice(error, start), qPrintable(error));
        else
            QCOMPARE(error, start + reason);
        QCOMPARE(control.get(dispid::PortOpen), Variant::fromBool(false));
    }

    void unmappedPortIsTheMatchingTtyS()
    {
        // With the variable unset the built-in rule applies: port N is /dev/ttyS with N minus 1,
        // so port 9 is /dev/ttyS8.
        const ScopedEnv com9("COM9", std::nullopt);
        CommControl control;
        control.put(dispid::CommPort, number(9));
        // Whether /dev/ttyS8 exists here or not, it is the device tried and named.
        const QString error =
            errorOf([&] { control.put(dispid::PortOpen, Variant::fromBool(true)); });
        if (error.isEmpty())
            QSKIP("/dev/ttyS8 is a working serial port on this machine");
        QVERIFY2(error.startsWith("Cannot open COM9 (/dev/ttyS8): "), qPrintable(error));
        // The message should also tell the user the way out, which is to set the variable to the
        // device they mean.
        QVERIFY2(error.contains("set COM9 to the device"), qPrintable(error));
    }

    void portInUseIsRefusedUntilReleased()
    {
        PtyPair pty;
        QVERIFY(pty.isValid());
        // Held by pointer so that the test can destroy this control while the second one lives on.
        auto first = std::make_unique<CommControl>();
        openPort(*first, pty);
        CommControl second;
        second.put(dispid::CommPort, number(pty.port()));
        const QString error =
            errorOf([&] { second.put(dispid::PortOpen, Variant::fromBool(true)); });
        // Both controls belong to this process, so the holder the message names is the test
        // program itself, with its own process id.
        QCOMPARE(error, QStringLiteral("Cannot open COM2 (%1): the device is in use by "
                                       "tst_commcontrol (PID %2)")
                            .arg(pty.slavePath())
                            .arg(QCoreApplication::applicationPid()));
        QCOMPARE(second.get(dispid::PortOpen), Variant::fromBool(false));

        first->put(dispid::PortOpen, Variant::fromBool(false));
        QCOMPARE(errorOf([&] { second.put(dispid::PortOpen, Variant::fromBool(true)); }),
                 QString());
        second.put(dispid::PortOpen, Variant::fromBool(false));

        // Destroying an open control releases the device too.
        first->put(dispid::PortOpen, Variant::fromBool(true));
        // Makes sure that the reopened control really has the device again. Without this the
        // success after reset() would prove nothing about the destructor.
        QVERIFY(!errorOf([&] { second.put(dispid::PortOpen, Variant::fromBool(true)); }).isEmpty());
        first.reset();
        QCOMPARE(errorOf([&] { second.put(dispid::PortOpen, Variant::fromBool(true)); }),
                 QString());
    }

    void openingAnOpenPortIsAnError()
    {
        PtyPair pty;
        QVERIFY(pty.isValid());
        CommControl control;
        openPort(control, pty);
        const QString error =
            errorOf([&] { control.put(dispid::PortOpen, Variant::fromBool(true)); });
        QVERIFY2(error.startsWith("Port already open") && error.contains(pty.slavePath()),
                 qPrintable(error));
        // The refused second open must leave the first one alone: the port is still open
        // afterwards.
        QCOMPARE(control.get(dispid::PortOpen), Variant::fromBool(true));
    }

    // A device node the user may not open, owned by another group; root may open anything, so
    // as root the attempt is made by a child process that has become nobody.
    void permissionProblemSaysWhy_data()
    {
        QTest::addColumn<QString>("group");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("acl");
        QTest::addColumn<QString>("primaryGroup"); // nobody's, in the child; then no other
        QTest::addColumn<QString>("reason");

        const QString notInGroup = QStringLiteral(
            "permission denied: the device belongs to the group 'dialout', and user nobody is "
            "not in it (owner root, group dialout, mode -rw-rw----); join it with `sudo usermod "
            "-aG "
            "dialout nobody`, then log out and in again");
        QTest::newRow("not in the group")
            << "dialout" << 0660 << QString() << "nogroup" << notInGroup;
        // Here nobody belongs to nogroup according to the user database, but the child runs with
        // daemon as its only group. The message must tell this case from a missing membership,
        // because the remedy is a new login and not usermod.
        QTest::newRow("in the group database, not in this login")
            << "nogroup" << 0660 << QString() << "daemon"
            << QStringLiteral(
                   "permission denied: the device belongs to the group 'nogroup', "
                   "which user nobody joined after this login began (owner root, "
                   "group nogroup, mode -rw-rw----); log out and in again, and `id` then "
                   "lists nogroup");
        // With an access list in place the group bits of the mode show the list's mask. The mask
        // is rw-, so the mode still reads -rw-rw---- and the message is the first row's with a
        // hint about the other user added.
        QTest::newRow("an ACL for another user")
            << "dialout" << 0660 << "u::rw-,u:daemon:rw-,g::rw-,m::rw-,o::---"
            << "nogroup"
            << notInGroup + QStringLiteral("; an ACL lets user daemon use it (as a desktop "
                                           "grants a device to the user at its seat)");
        QTest::newRow("only its owner")
            << "dialout" << 0600 << QString() << "nogroup"
            << QStringLiteral("permission denied: only its owner may use the device (owner "
                              "root, group dialout, mode -rw-------)");
        // With mode 0 nobody has any permission at all; the expected text is still the one for a
        // device that only its owner may use.
        QTest::newRow("no one") << "root" << 0 << QString() << "nogroup"
                                << QStringLiteral(
                                       "permission denied: only its owner may use the "
                                       "device (owner root, group root, mode ----------)");
    }
    void permissionProblemSaysWhy()
    {
        QFETCH(QString, group);
        QFETCH(int, mode);
        QFETCH(QString, acl);
        QFETCH(QString, primaryGroup);
        QFETCH(QString, reason);
        if (geteuid() != 0)
            QSKIP("needs root, to give the device to a group and to become nobody");
        const struct group *entry = getgrnam(qPrintable(group));
        QVERIFY(entry);
        // Copied at once, because getgrnam may reuse its result buffer and the next lookup can
        // overwrite this entry.
        const gid_t ownerGid = entry->gr_gid;
        entry = getgrnam(qPrintable(primaryGroup));
        QVERIFY(entry);
        const gid_t primaryGid = entry->gr_gid;

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // QTemporaryDir makes its folder for the owner alone. It is opened to others so that
        // nobody can reach the file, and the refusal then comes from the file's own permissions
        // and not from the folder's.
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                              QFile::ExeGroup | QFile::ExeOther | QFile::ReadOther);
        const QString device = dir.filePath("ttyForbidden");
        const QByteArray path = QFile::encodeName(device);
        // An ordinary file is enough to play the device, since the open is refused on permissions
        // before it matters what kind of file it is.
        QFile file(device);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QCOMPARE(chown(path.constData(), 0, ownerGid), 0);
        QCOMPARE(chmod(path.constData(), mode_t(mode)), 0);
        // The access list goes on last: a chmod after it would rewrite the list's mask.
        if (!acl.isEmpty()) {
            acl_t list = acl_from_text(qPrintable(acl));
            QVERIFY(list);
            // The result is kept so that the list can be freed before a possible skip leaves the
            // function.
            const int set = acl_set_file(path.constData(), ACL_TYPE_ACCESS, list);
            acl_free(list);
            if (set != 0)
                QSKIP("this file system keeps no access lists");
        }
        // Set before the fork, so the child inherits it and finds the file as port 4.
        const ScopedEnv com4("COM4", path);
        const std::optional<QString> error = asNobody(
            [] {
                // The control is created inside the attempt, after the child has changed its user,
                // so the open is made with nobody's rights.
                CommControl control;
                control.put(dispid::CommPort, number(4));
                return errorOf([&] { control.put(dispid::PortOpen, Variant::fromBool(true)); });
            },
            primaryGid);
        if (!error)
            QSKIP("cannot become an unprivileged user to provoke a permission error");
        QCOMPARE(*error, QStringLiteral("Cannot open COM4 (%1): ").arg(device) + reason);
    }

    // Another program has the device: the message names it, and for ModemManager says how to
    // keep it away. The holder is a child process of the test's, named as the program it plays.
    void busyDeviceNamesItsHolder_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("lockFile");     // else it has the device opened exclusively
        QTest::addColumn<bool>("holderNobody"); // the holder runs as nobody
        QTest::addColumn<bool>("openerNobody"); // and the attempt to open is made as nobody
        QTest::addColumn<QString>("reason");    // %1: the device, %2: the holder's process id

        // The rule uses %3, the device without "/dev/", because udev matches KERNEL against that
        // shorter name.
        const QString rule = QStringLiteral(
            "To keep ModemManager away from the device, put the line\n"
            "    KERNEL==\"%3\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n"
            "in /etc/udev/rules.d/70-serialtry.rules, run `sudo udevadm control --reload` and "
            "`sudo udevadm trigger`");
        const QString probing = QStringLiteral("looks for a modem on each new serial device for a "
                                               "few seconds after it appears: open the port "
                                               "again shortly. ");
        // The holder writes its lock file and never opens the device, so its name and process id
        // have to be found by way of the lock.
        QTest::newRow("a Qt program with the lock file")
            << QByteArray("cutecom") << true << false << false
            << QStringLiteral("the device is in use by cutecom (PID %2)");
        // Holder and opener are both nobody, so the opener can look up who has the device open and
        // the message can say so outright.
        QTest::newRow("ModemManager, seen by the same user")
            << QByteArray("ModemManager") << false << true << true
            << QStringLiteral("the device is in use by ModemManager (PID %2), which ") + probing +
                   rule;
        // The holder stays root and the opener is nobody, who may not see root's open files. The
        // message therefore cannot say for certain who has the device; it gives a command that
        // can, and mentions the ModemManager it finds running.
        QTest::newRow("ModemManager, not seen by another user")
            << QByteArray("ModemManager") << false << false << true
            << QStringLiteral("the device is in use by a program this user cannot see (`sudo "
                              "fuser -v %1` names it); ModemManager (PID %2) is running, and ") +
                   probing + rule;
    }
    void busyDeviceNamesItsHolder()
    {
        QFETCH(QByteArray, name);
        QFETCH(bool, lockFile);
        QFETCH(bool, holderNobody);
        QFETCH(bool, openerNobody);
        QFETCH(QString, reason);
        if ((holderNobody || openerNobody) && geteuid() != 0)
            QSKIP("needs root, to be two users");
        // Where the holder is not seen, the message names the ModemManager it finds running,
        // which is the test's only if the machine runs none of its own.
        if (openerNobody && !holderNobody &&
            !serial::processesNamed(QString::fromLatin1(name)).isEmpty())
            QSKIP("this machine runs a ModemManager of its own");
        PtyPair pty;
        QVERIFY(pty.isValid());
        // Root opens a device held exclusively all the same; other users may not.
        if (openerNobody)
            QCOMPARE(chmod(QFile::encodeName(pty.slavePath()).constData(), 0666), 0);
        // Declared after the pty and so destroyed before it: the child lets go of the slave end
        // while the pseudo-terminal still exists.
        const DeviceHolder holder(pty.slavePath(), name, lockFile, holderNobody);
        QVERIFY(holder.pid() > 0);
        // Builds its own control and returns the error as text, so it works the same way in this
        // process and in the child that asNobody forks.
        const auto attempt = [&pty] {
            CommControl control;
            control.put(dispid::CommPort, number(pty.port()));
            return errorOf([&] { control.put(dispid::PortOpen, Variant::fromBool(true)); });
        };
        const std::optional<QString> error = openerNobody ? asNobody(attempt, 65534) : attempt();
        if (!error)
            QSKIP("cannot become an unprivileged user");
        // Plain replacement is used because the rows hold different sets of placeholders; arg()
        // fills the lowest number left and would go wrong on a row with only %2. For /dev/pts/5,
        // %3 becomes "pts/5".
        reason.replace(QStringLiteral("%1"), pty.slavePath())
            .replace(QStringLiteral("%2"), QString::number(holder.pid()))
            .replace(QStringLiteral("%3"), pty.slavePath().sliced(5));
        QCOMPARE(*error, QStringLiteral("Cannot open COM2 (%1): ").arg(pty.slavePath()) + reason);
    }

    // The table holds the properties that are fixed while the port is open; Settings is not among
    // them, as it may change on an open line.
    void portAndBufferSizesAreFixedWhileOpen_data()
    {
        QTest::addColumn<int>("property");
        QTest::addColumn<QString>("name");
        QTest::newRow("CommPort") << int(dispid::CommPort) << "CommPort";
        QTest::newRow("InBufferSize") << int(dispid::InBufferSize) << "InBufferSize";
        QTest::newRow("OutBufferSize") << int(dispid::OutBufferSize) << "OutBufferSize";
    }
    void portAndBufferSizesAreFixedWhileOpen()
    {
        QFETCH(int, property);
        QFETCH(QString, name);
        PtyPair pty;
        QVERIFY(pty.isValid());
        CommControl control;
        openPort(control, pty);
        const Variant current = control.get(property);
        // Writing the value a property already has is no change and is allowed while open, so a
        // program may set up its control again without an error.
        QCOMPARE(errorOf([&] { control.put(property, current); }), QString());
        const QString error =
            errorOf([&] { control.put(property, number(current.toInt16() + 1)); });
        QCOMPARE(error, name + QStringLiteral(" cannot be changed while the port is open "
                                              "(COM2 (%1))")
                                   .arg(pty.slavePath()));
        QCOMPARE(control.get(property), current);

        control.put(dispid::PortOpen, Variant::fromBool(false));
        // The same write that was refused, such as 1025 for an InBufferSize of 1024, succeeds once
        // the port is closed.
        control.put(property, number(current.toInt16() + 1));
        QCOMPARE(control.get(property), number(current.toInt16() + 1));
    }

    void staleInputIsDiscardedOnOpen()
    {
        PtyPair pty;
        QVERIFY(pty.isValid());
        // A whole line: until the control opens it, the slave end is in line mode and holds
        // back what is not a complete line.
        pty.write("stale bytes from before\n");
        // The text is 24 bytes long with its line end. Waiting until all of it is held makes sure
        // that there is something to discard when the port opens.
        QVERIFY(pty.waitUntilHeldForSlave(24));
        CommControl control;
        openPort(control, pty);
        // Nothing is left in the kernel's queue either, so old bytes cannot turn up later as new
        // input.
        QCOMPARE(pty.heldForSlave(), qsizetype(0));
        pty.write("fresh");
        // Input arrives asynchronously, so the count is polled. Exactly 5 shows that "fresh" came
        // alone, with nothing stale in front of it.
        QTRY_COMPARE_WITH_TIMEOUT(control.get(dispid::InBufferCount), number(5), arrivalTimeoutMs);
        QCOMPARE(control.get(dispid::InData), text("fresh"));
    }

    void closingAgainAndReadingWhileClosedAreHarmless()
    {
        // This control has never been opened, so closing it is already one close too many, and
        // that must pass without an error.
        CommControl control;
        control.put(dispid::PortOpen, Variant::fromBool(false));
        // Reading gives an empty string and not an empty Variant, so a program can use the result
        // as text without checking the port first.
        QCOMPARE(control.get(dispid::InData), text(""));
        QCOMPARE(control.get(dispid::InBufferCount), number(0));
    }
};

// Runs the tests under a QCoreApplication, without a display. It provides the event loop in which
// the QTRY waits let input arrive.
QTEST_GUILESS_MAIN(TestCommControl)
#include "tst_commcontrol.moc"
