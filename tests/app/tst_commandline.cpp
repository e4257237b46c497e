// SPDX-License-Identifier: GPL-3.0-or-later
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

// The built program's command line, run as a user runs it but with no display at all: no
// DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM, where the program cannot build its window and
// ends with exit code 1. An exit with another expected code therefore proves that no window
// was made. A window can only come up when Qt itself took "-platform offscreen" from the
// arguments.
class TestCommandLine : public QObject {
    Q_OBJECT

    enum Stream { Stdout, Stderr };
    // Says what noDisplay() sets up: no DISPLAY at all, a DISPLAY naming a server that is not
    // there, or one naming a socket that listens and stays silent. The rows carry the values as
    // int, the type of their column.
    enum Display { NoDisplay, DeadDisplay, SilentDisplay };

    // Bounds a single wait, not a whole test: starting, finishing and polling for the window each
    // get the full time. A wait returns as soon as its condition holds, so a passing run does not
    // pay for it.
    static constexpr int FinishMs = 60000;

    // A member, not a local of arguments_data(): the rows built there hold paths inside this
    // folder, and arguments() uses them after that function has returned.
    QTemporaryDir m_dir;

    // The starting point for the environment of each run here. Tests that want a display add their
    // variables to the returned copy, so the test's own environment stays as it was.
    static QProcessEnvironment withoutDisplay()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Qt also looks at XDG_SESSION_TYPE when it picks a platform by itself, so a value
        // inherited from the desktop could change which one it tries.
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM",
                                 "XDG_SESSION_TYPE", "QT_LOGGING_RULES"})
            env.remove(QLatin1String(name));
        // Qt logs each widget it makes known to assistive tools once the window is shown:
        // the test's sign that the window is up and the program ready for SIGTERM.
        env.insert(QStringLiteral("QT_LOGGING_RULES"),
                   QStringLiteral("qt.accessibility.cache.debug=true"));
        return env;
    }

    // An X display number nothing serves: neither its socket file nor its abstract socket
    // exists.
    static QString unusedDisplay()
    {
        // The kernel lists bound Unix sockets here, one to a line with the name last, and writes
        // the leading zero byte of an abstract name as "@".
        QFile sockets(QStringLiteral("/proc/net/unix"));
        // If the list cannot be read it counts as empty, and the socket file alone decides whether
        // a number is free.
        const QByteArray listening =
            sockets.open(QIODevice::ReadOnly) ? sockets.readAll() : QByteArray();
        for (int number = 4200; number < 4300; ++number) {
            // For 4200 this is "/tmp/.X11-unix/X4200". The newline in the search below ends the
            // name, so a listed X42000 does not make 4200 look taken.
            const QByteArray path = "/tmp/.X11-unix/X" + QByteArray::number(number);
            if (!QFile::exists(QString::fromLatin1(path)) && !listening.contains("@" + path + "\n"))
                return QStringLiteral(":%1").arg(number);
        }
        // Has no leading colon, which is how noDisplay() tells it from a display name and fails
        // before it starts anything.
        return QStringLiteral("unused display not found");
    }

private slots:
    // Rows for arguments(). Exit code 2 goes with a refused argument, 0 with text printed on
    // request or with a window that SIGTERM closed. Each of `texts` must occur somewhere in the
    // chosen stream, so a row may give just the telling part of a message.
    void arguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<int>("stream"); // where the expected texts appear
        QTest::addColumn<QStringList>("texts");
        // True when the program is expected to stay up with its window; arguments() must then stop
        // it, where it otherwise waits for the program to end by itself. Such rows need "-platform
        // offscreen", since the environment offers no display.
        QTest::addColumn<bool>("window");

        const QStringList usage{QStringLiteral("Usage: "), QStringLiteral("--version"),
                                QStringLiteral("COM2"), QStringLiteral("man serialtry")};
        // SERIALTRY_VERSION has to be a string literal, as it is joined to its neighbours at
        // compile time. The newline belongs to the expected text: with it, a printed 1.2.1 would
        // not pass for 1.2.
        const QStringList version{QStringLiteral("serialtry " SERIALTRY_VERSION "\n"),
                                  QStringLiteral("GPL-3.0-or-later")};

        QTest::newRow("--help") << QStringList{"--help"} << 0 << int(Stdout) << usage << false;
        QTest::newRow("-h") << QStringList{"-h"} << 0 << int(Stdout) << usage << false;
        // The list is Qt's own, as its application object gives it.
        QTest::newRow("--help-all lists Qt's options")
            << QStringList{"--help-all"} << 0 << int(Stdout)
            << QStringList{"Usage: ", "--help-all", "--platform <platformName[:options]>",
                           "--qwindowgeometry <geometry>", "--reverse"}
            << false;
        QTest::newRow("--version")
            << QStringList{"--version"} << 0 << int(Stdout) << version << false;
        QTest::newRow("-v") << QStringList{"-v"} << 0 << int(Stdout) << version << false;
        // The values "offscreen" and "Fusion" must be passed over as belonging to Qt's options,
        // not reported as stray arguments, and the version must still be printed without a window
        // coming up.
        QTest::newRow("--version after Qt's options")
            << QStringList{"-platform", "offscreen", "-style", "Fusion", "--version"} << 0
            << int(Stdout) << version << false;

        // A two-dash option is reported by its bare name, 'bogus'. What Qt leaves over is reported
        // with its dash, as '-port' in a later row.
        QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << int(Stderr)
                                        << QStringList{"Unknown option 'bogus'", "--help"} << false;
        // The name ends at the equals sign: the message has 'port' and not the value that follows.
        QTest::newRow("unknown option with a value")
            << QStringList{"--port=/dev/ttyUSB0"} << 2 << int(Stderr)
            << QStringList{"Unknown option 'port'"} << false;
        // A known flag given a value gets a message of its own, so the user is not told that
        // --version is unknown.
        QTest::newRow("serialtry's flag with a value")
            << QStringList{"--version=2"} << 2 << int(Stderr)
            << QStringList{"Unexpected value after '--version'"} << false;
        QTest::newRow("Qt's option with two dashes is serialtry's form")
            << QStringList{"--platform", "offscreen"} << 2 << int(Stderr)
            << QStringList{"Unknown option 'platform'"} << false;
        QTest::newRow("--help offers --no-reconnect")
            << QStringList{"--help"} << 0 << int(Stdout)
            << QStringList{"--no-reconnect", "leave the port disconnected"} << false;
        QTest::newRow("--help offers the listing")
            << QStringList{"--help"} << 0 << int(Stdout)
            << QStringList{"--list", "List the serial devices"} << false;
        QTest::newRow("--help offers the capture")
            << QStringList{"--help"} << 0 << int(Stdout)
            << QStringList{"--capture <FILE>", "Append a record"} << false;
        QTest::newRow("--help offers times and hex")
            << QStringList{"--help"} << 0 << int(Stdout)
            << QStringList{"--times", "Show Times", "--hex", "each reply in hex"} << false;
        QTest::newRow("--times takes no value")
            << QStringList{"--times=yes"} << 2 << int(Stderr)
            << QStringList{"Unexpected value after '--times'"} << false;
        QTest::newRow("--capture without its file")
            << QStringList{"--capture"} << 2 << int(Stderr)
            << QStringList{"Missing value after '--capture'"} << false;
        // The empty string is passed on as a real, empty argument. That differs from the row
        // above, where nothing follows --capture: there the value is missing, here and in the next
        // row it is empty.
        QTest::newRow("--capture with an empty name")
            << QStringList{"--capture", ""} << 2 << int(Stderr)
            << QStringList{"Empty value after '--capture'", "--help"} << false;
        QTest::newRow("--capture= with nothing after it")
            << QStringList{"--capture="} << 2 << int(Stderr)
            << QStringList{"Empty value after '--capture'"} << false;
        // The whole command line is checked before the help is printed; stdout must stay empty
        // although --help comes first.
        QTest::newRow("a bad argument wins over --help")
            << QStringList{"--help", "--bogus"} << 2 << int(Stderr)
            << QStringList{"Unknown option 'bogus'"} << false;
        // With the offscreen platform a window could come up here, so exit code 2 shows that the
        // argument was refused first.
        QTest::newRow("a bad argument after Qt's options")
            << QStringList{"-platform", "offscreen", "--bogus"} << 2 << int(Stderr)
            << QStringList{"Unknown option 'bogus'"} << false;

        // The doubled backslash is C++ spelling; the help text searched for has the four
        // characters \xHH.
        QTest::newRow("--help offers the line end, the escapes and the script")
            << QStringList{"--help"} << 0 << int(Stdout)
            << QStringList{"--line-end <WORD>", "cr, lf or crlf", "--escapes", "\\xHH",
                           "--script <FILE>",   "--junit <FILE>"}
            << false;
        // The words are matched with their case: "crlf" is taken in a later row, "CRLF" is not.
        QTest::newRow("--line-end with a word it does not take")
            << QStringList{"--line-end", "CRLF"} << 2 << int(Stderr)
            << QStringList{"'--line-end' takes none, cr, lf or crlf, not 'CRLF'."} << false;
        QTest::newRow("--line-end without its word")
            << QStringList{"--line-end"} << 2 << int(Stderr)
            << QStringList{"Missing value after '--line-end'"} << false;
        QTest::newRow("--script with an empty name")
            << QStringList{"--script="} << 2 << int(Stderr)
            << QStringList{"Empty value after '--script'"} << false;
        QTest::newRow("--junit without --script")
            << QStringList{"--junit", "report.xml"} << 2 << int(Stderr)
            << QStringList{"'--junit' reports a script's run: it goes with '--script'."} << false;
        QTest::newRow("--times with --script")
            << QStringList{"--script", "-", "--times"} << 2 << int(Stderr)
            << QStringList{"'--times' is for the window's log"} << false;
        QTest::newRow("--script with an argument left over")
            << QStringList{"--script", "-", "extra"} << 2 << int(Stderr)
            << QStringList{"Unexpected argument 'extra'"} << false;
        // The script is read and refused before a display or the port is looked for.
        QTest::newRow("--script with a file that is not there")
            << QStringList{"--script", m_dir.filePath(QStringLiteral("missing.script"))} << 2
            << int(Stderr)
            << QStringList{"serialtry: cannot read the script " +
                           m_dir.filePath(QStringLiteral("missing.script"))}
            << false;

        // What Qt leaves of the arguments, once its application object has taken its own.
        QTest::newRow("unknown single-dash word")
            << QStringList{"-platform", "offscreen", "-port"} << 2 << int(Stderr)
            << QStringList{"Unknown option '-port'"} << false;
        QTest::newRow("an argument that is no option")
            << QStringList{"-platform", "offscreen", "/dev/ttyUSB0"} << 2 << int(Stderr)
            << QStringList{"Unexpected argument '/dev/ttyUSB0'"} << false;
        // Qt takes "-style=Fusion" joined, as a row below shows, but leaves this one. The expected
        // "next argument" is the part of the message that tells the user where the value goes.
        QTest::newRow("Qt's option with a joined value Qt leaves")
            << QStringList{"-platform", "offscreen", "-qwindowtitle=x"} << 2 << int(Stderr)
            << QStringList{"Unknown option '-qwindowtitle=x'", "next argument"} << false;
        QTest::newRow("Qt's flag with a value")
            << QStringList{"-platform", "offscreen", "-reverse=yes"} << 2 << int(Stderr)
            << QStringList{"Unknown option '-reverse=yes'"} << false;
        // Nothing follows -style, so Qt has no value to take with it and leaves the option in the
        // list.
        QTest::newRow("Qt's option without the value it needs")
            << QStringList{"-platform", "offscreen", "-style"} << 2 << int(Stderr)
            << QStringList{"Unknown option '-style'"} << false;

        // With no texts to look for, this row asks that the window comes up and that SIGTERM then
        // ends the program normally with code 0.
        QTest::newRow("window: -platform offscreen")
            << QStringList{"-platform", "offscreen"} << 0 << int(Stderr) << QStringList{} << true;
        // -widgetcount reports at exit, so it shows that Qt got the options after -platform.
        QTest::newRow("window: Qt's options, values joined and apart")
            << QStringList{"-platform", "offscreen", "-style=Fusion", "-reverse", "-widgetcount"}
            << 0 << int(Stderr) << QStringList{"Max widgets: "} << true;
        // "-platform=x" has to be used up as the window's title. It must be neither refused as an
        // argument nor read as a second choice of platform.
        QTest::newRow("window: a value that looks like an option")
            << QStringList{"-platform", "offscreen", "-qwindowtitle", "-platform=x"} << 0
            << int(Stderr) << QStringList{} << true;
        QTest::newRow("window: a line end and escapes")
            << QStringList{"-platform", "offscreen", "--line-end", "crlf", "--escapes"} << 0
            << int(Stderr) << QStringList{} << true;
        // Opened without waiting for a reader: said once, and the window comes all the same.
        const QString fifo = m_dir.filePath(QStringLiteral("fifo"));
        // mkfifo() fails on a name that exists, and Qt Test can call this function again on the
        // same object, for instance when two rows are named on its command line.
        QFile::remove(fifo);
        // On failure QCOMPARE returns from this function, so the rows after it would not be added.
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QTest::newRow("window: --capture to a FIFO nobody reads")
            << QStringList{"-platform", "offscreen", "--capture", fifo} << 0 << int(Stderr)
            << QStringList{QStringLiteral("Cannot capture to %1: no program reads this FIFO")
                               .arg(fifo)}
            << true;

        // Text from outside is escaped on stderr as --list escapes it: ESC and BEL reach the
        // terminal as text, not as a sequence that retitles it (no row lets them through).
        const QString sequence = QStringLiteral("\x1b]0;x\a");
        // What `sequence` has to turn into: ESC becomes the four characters \x1b and BEL becomes
        // \x07, while "]0;x" between them stays as it is.
        const QString escaped = QStringLiteral("\\x1b]0;x\\x07");
        // This row and the two after it send the same bytes down different paths: an option with
        // two dashes, one that Qt leaves, and a plain argument.
        QTest::newRow("an unknown option holding ESC and BEL")
            << QStringList{"--" + sequence} << 2 << int(Stderr)
            << QStringList{QStringLiteral("Unknown option '%1'.").arg(escaped)} << false;
        QTest::newRow("an unknown option Qt leaves, holding ESC and BEL")
            << QStringList{"-platform", "offscreen", "-" + sequence} << 2 << int(Stderr)
            << QStringList{QStringLiteral("Unknown option '-%1'.").arg(escaped)} << false;
        QTest::newRow("an argument holding ESC and BEL")
            << QStringList{"-platform", "offscreen", sequence} << 2 << int(Stderr)
            << QStringList{QStringLiteral("Unexpected argument '%1';").arg(escaped)} << false;
        // Not created, so opening a file below it fails. The expected text stops at the colon,
        // before the reason.
        const QString folder = m_dir.filePath(QStringLiteral("missing"));
        QTest::newRow("window: --capture to a name holding ESC and BEL")
            << QStringList{"-platform", "offscreen", "--capture", folder + sequence + "/c"} << 0
            << int(Stderr)
            << QStringList{QStringLiteral("Cannot capture to %1%2/c: ").arg(folder, escaped)}
            << true;
    }

    // Without a display Qt would abort; the program says what it lacks, in one line. What Qt
    // takes is still taken, and an argument that neither takes is still reported as such.
    void noDisplay_data()
    {
        QTest::addColumn<int>("display"); // what DISPLAY names
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        // Compared as a whole, unlike the texts of arguments(): one extra line on stderr, a
        // warning of Qt's included, fails the row.
        QTest::addColumn<QString>("text"); // all of stderr; %1 is the display's name

        const QString noneSet = QStringLiteral(
            "serialtry: needs a graphical display, and neither DISPLAY nor WAYLAND_DISPLAY is "
            "set.\n");
        // Shared by the dead and the silent display: a refused connection and one without a reply
        // read the same to the user.
        const QString noAnswer = QStringLiteral(
            "serialtry: needs a graphical display, but the display '%1' (DISPLAY) does not "
            "answer.\n");
        QTest::newRow("none") << int(NoDisplay) << QStringList() << 1 << noneSet;
        QTest::newRow("one that does not answer")
            << int(DeadDisplay) << QStringList() << 1 << noAnswer;
        // A program that waited for the server's reply without a limit would use up FinishMs here
        // and fail.
        QTest::newRow("one that takes the connection and never answers")
            << int(SilentDisplay) << QStringList() << 1 << noAnswer;
        // Qt's options for X are taken as well.
        QTest::newRow("Qt's options for X, one that never answers")
            << int(SilentDisplay)
            << QStringList{"-geometry", "300x200+10+10", "-name", "x", "-style", "Fusion"} << 1
            << noAnswer;
        QTest::newRow("Qt's options for X, none")
            << int(NoDisplay) << QStringList{"-title", "x", "-reverse"} << 1 << noneSet;
        // Named on the command line, behind serialtry's own options.
        QTest::newRow("-display after serialtry's options, one that never answers")
            << int(SilentDisplay) << QStringList{"--hex", "--times", "-display", ":0"} << 1
            << QStringLiteral("serialtry: needs a graphical display, but the display '%1' "
                              "(-display) does not answer.\n");

        const QString unexpected =
            QStringLiteral("serialtry: Unexpected argument '/dev/ttyUSB0'; serialtry takes no "
                           "file or port name.\nTry 'serialtry --help' for more information.\n");
        // The argument is judged before the display is reported missing: exit code 2 and the
        // argument's message, not 1 and the display's.
        QTest::newRow("a bad argument, none")
            << int(NoDisplay) << QStringList{"/dev/ttyUSB0"} << 2 << unexpected;
        QTest::newRow("a bad argument after serialtry's options and -platform, none")
            << int(NoDisplay) << QStringList{"--times", "-platform", "xcb", "/dev/ttyUSB0"} << 2
            << unexpected;
        QTest::newRow("a bad argument, one that does not answer")
            << int(DeadDisplay) << QStringList{"-platform", "xcb", "-display", ":0", "-port"} << 2
            << QStringLiteral("serialtry: Unknown option '-port'.\nTry 'serialtry --help' for "
                              "more information.\n");
        QTest::newRow("a bad argument, one that never answers")
            << int(SilentDisplay) << QStringList{"-geometry", "10x10", "/dev/ttyUSB0"} << 2
            << unexpected;
    }
    // Finds a free display number, puts a silent server behind it if the row asks for one, runs
    // the program to its end and compares both output streams in full. The number is picked before
    // the bind, as it must be one that nothing else serves.
    void noDisplay()
    {
        QFETCH(int, display);
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, text);
        const QString name = unusedDisplay();
        QVERIFY(name.startsWith(u':'));
        // A server of the test's own that takes connections and never says a word.
        const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(server >= 0);
        // Runs on every way out, a failed check included. The socket has to stay open while the
        // program runs, or the silent display would turn into a dead one.
        const auto closeServer = qScopeGuard([server] { ::close(server); });
        // For the other two kinds the socket stays unbound and has no effect on the program.
        if (display == SilentDisplay) {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const QByteArray path = "/tmp/.X11-unix/X" + name.mid(1).toLatin1();
            // Copying starts at the second byte; the first stays zero, which on Linux makes the
            // name an abstract one. No socket file is created, so none has to be removed.
            std::memcpy(address.sun_path + 1, path.constData(), size_t(path.size()));
            // In an abstract name every byte within the length counts, so the length must end with
            // the path. For "/tmp/.X11-unix/X4200" that is 2 for the family, 1 for the zero byte
            // and 20 for the text, 23 in all; sizeof address would bind a different name.
            const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + path.size());
            QVERIFY2(::bind(server, reinterpret_cast<const sockaddr *>(&address), length) == 0,
                     std::strerror(errno));
            // Listening is enough: the kernel completes connections up to the backlog without
            // accept(), so the program connects, can send its greeting and gets nothing back.
            QVERIFY2(::listen(server, 8) == 0, std::strerror(errno));
        }
        // The display named on the command line ("-display :0") is the one tried.
        for (QString &argument : arguments) {
            if (argument == QLatin1String(":0"))
                argument = name;
        }

        QProcessEnvironment env = withoutDisplay();
        // Rows that name a display with -display get the same name in DISPLAY as well; the message
        // expected there still has to blame -display.
        if (display != NoDisplay)
            env.insert(QStringLiteral("DISPLAY"), name);
        QProcess program;
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(SERIALTRY_PROGRAM), arguments);
        QVERIFY2(program.waitForStarted(FinishMs), qPrintable(program.errorString()));
        QVERIFY(program.waitForFinished(FinishMs));
        // Checked before the exit code, which means nothing after a crash.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        const QString err = QString::fromLocal8Bit(program.readAllStandardError());
        QVERIFY2(program.exitCode() == exitCode, qPrintable(err));
        // Texts without a place for the name are compared as they are, since QString::arg() warns
        // when it finds no marker to replace.
        QCOMPARE(err, text.contains(QLatin1String("%1")) ? text.arg(name) : text);
        QCOMPARE(program.readAllStandardOutput(), QByteArray());
    }

    // The listing needs no display: every serial device of this machine, whatever they are, then
    // the ports that name none of them; nothing on stderr.
    void listNeedsNoDisplay()
    {
        QProcessEnvironment env = withoutDisplay();
        // keys() returns a list of its own, so removing entries inside the loop is fine. Any COM
        // variable inherited from the machine could add a line of its own to the listing checked
        // below.
        for (const QString &key : env.keys()) {
            if (key.startsWith(QLatin1String("COM")))
                env.remove(key);
        }
        env.insert(QStringLiteral("COM7"), QStringLiteral("rfc2217://192.0.2.7:2000"));
        env.insert(QStringLiteral("COM8"), QStringLiteral("/nonexistent/ttyUSB8"));
        QProcess program;
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(SERIALTRY_PROGRAM), {QStringLiteral("--list")});
        QVERIFY2(program.waitForStarted(FinishMs), qPrintable(program.errorString()));
        QVERIFY(program.waitForFinished(FinishMs));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.readAllStandardError(), QByteArray());
        QCOMPARE(program.exitCode(), 0);
        const QByteArray out = program.readAllStandardOutput();
        // The devices listed first depend on the machine, so only the end is compared. The leading
        // newline makes the COM7 line begin a line, with something before it even where there are
        // no devices, and nothing may follow COM8.
        QVERIFY2(out.endsWith("\nCOM7 names rfc2217://192.0.2.7:2000, a line on another machine\n"
                              "COM8 names /nonexistent/ttyUSB8, which does not exist\n"),
                 out.constData());
    }

    // A Wayland compositor that is not there, or takes the connection and never answers (Qt
    // would wait for it for ever), gets the same one line: on the platform the user named, and
    // on the one Qt chooses itself where WAYLAND_DISPLAY is set (Qt would abort when neither
    // Wayland nor X starts).
    void noWaylandDisplay_data()
    {
        // "no folder" and "silent socket" are the values noWaylandDisplay() looks for; "nothing"
        // matches neither and leaves the folder set but empty.
        QTest::addColumn<QString>("runtime");    // what XDG_RUNTIME_DIR holds for the name
        QTest::addColumn<bool>("platformNamed"); // QT_QPA_PLATFORM=wayland, or Qt's own choice
        QTest::newRow("no socket of that name") << QStringLiteral("nothing") << true;
        QTest::newRow("no runtime folder") << QStringLiteral("no folder") << true;
        QTest::newRow("a socket that never answers") << QStringLiteral("silent socket") << true;
        QTest::newRow("Qt's choice, no socket of that name") << QStringLiteral("nothing") << false;
        QTest::newRow("Qt's choice, a socket that never answers")
            << QStringLiteral("silent socket") << false;
    }
    // Builds the runtime folder the row describes, starts the program without arguments and
    // expects exit code 1 with exactly one line on stderr. There is no DISPLAY, so where Qt
    // chooses the platform itself it cannot fall back on X.
    void noWaylandDisplay()
    {
        QFETCH(QString, runtime);
        QFETCH(bool, platformNamed);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // Qt warns on stderr about a runtime folder that is open to others, and stderr is compared
        // in full below.
        QVERIFY(QFile::setPermissions(folder.path(), QFileDevice::ReadOwner |
                                                         QFileDevice::WriteOwner |
                                                         QFileDevice::ExeOwner));
        const QString name = QStringLiteral("wayland-serialtry-test");
        int listener = -1;
        if (runtime == QLatin1String("silent socket")) {
            // Listens, so the connection is made, and never reads or writes.
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // A Wayland client looks for a plain name inside XDG_RUNTIME_DIR, so this socket is a
            // real file in the folder, not an abstract one as in noDisplay(). It goes away with
            // the folder.
            const QByteArray path = QFile::encodeName(folder.filePath(name));
            // Strictly less, so that a zero byte from the initialisation still ends the path. A
            // very long temporary folder name fails here instead of overrunning the array.
            QVERIFY(size_t(path.size()) < sizeof address.sun_path);
            std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
            listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            QVERIFY(listener >= 0);
            QVERIFY(::bind(listener, reinterpret_cast<const sockaddr *>(&address),
                           sizeof address) == 0);
            QVERIFY(::listen(listener, 4) == 0);
        }
        // Copies the descriptor, so it must come after the socket is made; declared earlier it
        // would hold -1 and close nothing.
        const auto closeListener = qScopeGuard([listener] {
            if (listener >= 0)
                ::close(listener);
        });

        QProcessEnvironment env = withoutDisplay();
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), name);
        if (platformNamed)
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        // If set, this names an already open connection, which a Wayland client uses in preference
        // to WAYLAND_DISPLAY; the test's name would then not be tried.
        env.remove(QStringLiteral("WAYLAND_SOCKET"));
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        if (runtime != QLatin1String("no folder"))
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder.path());
        QProcess program;
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(SERIALTRY_PROGRAM), {});
        QVERIFY2(program.waitForStarted(FinishMs), qPrintable(program.errorString()));
        // Waiting for ever is the very failure looked for, so the program is killed and reaped
        // before the test reports it; otherwise it would still be running when its QProcess is
        // destroyed.
        if (!program.waitForFinished(FinishMs)) {
            program.kill();
            program.waitForFinished();
            QFAIL("still waiting for the compositor");
        }
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 1);
        // %2 is empty where Qt chose the platform. Where the test named it, the line ends "does
        // not answer, with the platform 'wayland' (QT_QPA_PLATFORM)."
        QCOMPARE(QString::fromLocal8Bit(program.readAllStandardError()),
                 QStringLiteral("serialtry: needs a graphical display, but the display '%1' "
                                "(WAYLAND_DISPLAY) does not answer%2.\n")
                     .arg(name, platformNamed ? QStringLiteral(", with the platform 'wayland' "
                                                               "(QT_QPA_PLATFORM)")
                                              : QString()));
        QCOMPARE(program.readAllStandardOutput(), QByteArray());
    }

    // What is logged on stderr says when and where from: Qt's own messages too, here the one
    // that tells the window's widgets to assistive tools.
    void loggedMessagesBeginWithTheirTimeAndCategory()
    {
        QProcess program;
        program.setProcessEnvironment(withoutDisplay());
        program.start(QStringLiteral(SERIALTRY_PROGRAM),
                      {QStringLiteral("-platform"), QStringLiteral("offscreen")});
        QVERIFY2(program.waitForStarted(FinishMs), qPrintable(program.errorString()));
        QByteArray err;
        // Each try appends what has arrived since the last one, because a read hands out its bytes
        // once and the message may come in pieces. The macro runs the event loop between tries,
        // which lets QProcess collect more.
        QTRY_VERIFY2_WITH_TIMEOUT(
            (err += program.readAllStandardError()).contains("name=\"Form1\""), err.constData(),
            FinishMs);
        program.terminate();
        QVERIFY(program.waitForFinished(FinishMs));
        // Matched against one line at a time, so "^" demands that the time opens the line itself,
        // followed by one space and the category. Being static, it can be used in the lambda below
        // without a capture.
        static const QRegularExpression logged(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3} "
                           "qt\\.accessibility\\.cache: .*name=\"Form1\""));
        const QStringList lines = QString::fromLocal8Bit(err).split(u'\n');
        // One matching line is enough; other messages may be logged before and after it.
        QVERIFY2(std::any_of(lines.cbegin(), lines.cend(),
                             [](const QString &line) { return logged.match(line).hasMatch(); }),
                 err.constData());
    }

    // Runs the program once for each row. A row without a window just waits for the end; a row
    // with one waits for the logged sign, sends SIGTERM and then waits. The output read along the
    // way is kept, so the checks at the end see all of it.
    void arguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(int, stream);
        QFETCH(QStringList, texts);
        QFETCH(bool, window);

        QProcess program;
        program.setProcessEnvironment(withoutDisplay());
        program.start(QStringLiteral(SERIALTRY_PROGRAM), arguments);
        QVERIFY2(program.waitForStarted(FinishMs), qPrintable(program.errorString()));

        QByteArray out;
        QByteArray err;
        // SIGTERM must not be sent before the window is logged: until the program handles the
        // signal, its default action would kill it and the exit would not count as normal.
        if (window) {
            QTRY_VERIFY2_WITH_TIMEOUT(
                (err += program.readAllStandardError()).contains("name=\"Form1\""), err.constData(),
                FinishMs);
            // Tells a program that stays up from one that logged its window and then ended by
            // itself, which the checks after terminate() could not.
            QCOMPARE(program.state(), QProcess::Running);
            program.terminate();
        }
        QVERIFY(program.waitForFinished(FinishMs));
        out += program.readAllStandardOutput();
        // Added to what the polling above already took out of the process; assigning here would
        // lose the messages from the start.
        err += program.readAllStandardError();

        QVERIFY2(program.exitStatus() == QProcess::NormalExit, err.constData());
        QVERIFY2(program.exitCode() == exitCode, qPrintable(QStringLiteral("exit code %1\n%2")
                                                                .arg(program.exitCode())
                                                                .arg(QString::fromLocal8Bit(err))));
        const QString expectedIn = QString::fromLocal8Bit(stream == Stdout ? out : err);
        for (const QString &text : texts) {
            QVERIFY2(expectedIn.contains(text), qPrintable(expectedIn));
            // What the running program says, it says once.
            if (window)
                QVERIFY2(expectedIn.count(text) == 1, qPrintable(expectedIn));
        }
        // Holds for every row, not just those that pass such bytes in.
        QVERIFY2(!err.contains('\x1b') && !err.contains('\a'), err.constData());
        // A window's run is left out, and its stderr carries Qt's log of the widgets besides the
        // expected texts.
        if (!window) {
            // Nothing on the other stream; after a bad argument, one message and nothing else.
            QVERIFY2((stream == Stdout ? err : out).isEmpty(),
                     (stream == Stdout ? err : out).constData());
        }
    }
};

// Gives the test a QCoreApplication: enough for QProcess and the polling macros, and in need of no
// display itself.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
