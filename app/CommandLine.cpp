// SPDX-License-Identifier: GPL-3.0-or-later
#include "CommandLine.h"

#include "automation/Printable.h"
#include "serial/control/Registration.h"
#include "serial/ports/SystemFiles.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>
#include <cstring>
#include <utility>

namespace commandline {

namespace {

// Sorts argv in one pass between this program's own parser and Qt, checks the options it took, and
// either ends the program with an exit code or fills Options. ownOptions() is the one table behind
// both the sorting in handle() and the parsing set up by setUp(), so the two agree on which names
// exist and which take a value. handle() runs before the application object; rejectLeftOver() runs
// after it, on the argc and argv Qt has shortened. Bad arguments found by either go through
// fail(), which prints the error and returns this code.
constexpr int BadArgument = 2;

// serialtry's own options beyond --help, --help-all and --version, which the parser adds
// itself. An option here is found by any of its names, with one dash or two; one with a value
// takes it joined (--name=VALUE) or as the next argument.
QList<QCommandLineOption> ownOptions()
{
    // The last string, the value name (FILE, WORD), does more than fill the help text: an option
    // that has one takes a value, and handle() tests it to decide whether the next argument
    // belongs to the option.
    return {
        QCommandLineOption(
            QStringLiteral("capture"),
            QStringLiteral("Append a record of everything sent and received, with times, to "
                           "FILE (made with mode 0600 if missing); man serialtry gives the "
                           "format."),
            QStringLiteral("FILE")),
        QCommandLineOption(QStringLiteral("times"),
                           QStringLiteral("Show beside each log line of a reply the time its "
                                          "first byte came and the time since the message "
                                          "sent before it (Show Times in the log's menu).")),
        QCommandLineOption(QStringLiteral("hex"),
                           QStringLiteral("Show the bytes of each reply in hex in the log "
                                          "(Show Bytes as Hex in the log's menu).")),
        QCommandLineOption(
            QStringLiteral("list"),
            QStringLiteral("List the serial devices on this machine, one a line: name, "
                           "driver, maker, serial number, the program that has it and the "
                           "COM<n> that names it; then exit.")),
        QCommandLineOption(
            QStringLiteral("no-reconnect"),
            QStringLiteral("When the open port's device is unplugged or its server goes "
                           "away, leave the port disconnected until it is closed, rather "
                           "than opening it again when the same device returns.")),
        QCommandLineOption(QStringLiteral("line-end"),
                           QStringLiteral("End each message sent as text with WORD: none "
                                          "(the default), cr, lf or crlf (Line End in the "
                                          "message box's menu)."),
                           QStringLiteral("WORD")),
        QCommandLineOption(QStringLiteral("escapes"),
                           QStringLiteral("Read \\r, \\n, \\t, \\0, \\\\ and \\xHH in a message as "
                                          "those bytes (Read Escapes in the message box's menu).")),
        QCommandLineOption(
            QStringLiteral("script"),
            QStringLiteral("Run the steps of FILE ('-': standard input) on COM2 without a "
                           "window, then exit: 0 when every expect matched, 1 when one did "
                           "not, 2 for a bad script, 3 when the port failed. man serialtry "
                           "gives the steps."),
            QStringLiteral("FILE")),
        QCommandLineOption(
            QStringLiteral("junit"),
            QStringLiteral("With --script: also write a JUnit XML report of the run to "
                           "FILE."),
            QStringLiteral("FILE"))};
}

void setUp(QCommandLineParser &parser)
{
    // Without this mode the parser would read -hex as the three short options -h, -e and -x; with
    // it, -hex is the same as --hex.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QStringLiteral(
        "Opens a window for trying out serial port COM2 at 9600 baud, 8N1: send a message of up\n"
        "to 20 characters as text or as a 20-byte block, and watch the replies in the log.\n"
        "COM2 is the device named by the environment variable COM2, else /dev/ttyS1.\n"
        "With --script, runs a script of sends and expected replies without a window.\n"
        "Qt's own options are taken too, with one dash (-platform, -style, -display, ...);\n"
        "--help-all lists them. The manual: man serialtry."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions(ownOptions());
}

const QCommandLineOption *findOwn(const QList<QCommandLineOption> &options, const QString &name)
{
    // The result points into `options`, so it is good only as long as that list lives; handle()
    // keeps its list in a local for this reason.
    for (const QCommandLineOption &option : options) {
        if (option.names().contains(name))
            return &option;
    }
    return nullptr;
}

void write(std::FILE *stream, const QString &text)
{
    // Converted to the locale's encoding, which a terminal is expected to use. The array is held
    // in a local so that its data stays valid during the write.
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

// The program's name and the arguments go into messages as printable() writes them.
using automation::printable;

// Gives the file name without its directory: /usr/bin/serialtry becomes serialtry. A process can
// be started with no argv[0] at all, hence the fallback.
QString programName(int argc, char **argv)
{
    return argc > 0 && argv[0] ? printable(QFileInfo(QString::fromLocal8Bit(argv[0])).fileName())
                               : QStringLiteral("serialtry");
}

int fail(const QString &program, const QString &error)
{
    // Both texts are put in by one arg() call. With two chained calls, a %2 inside the program's
    // name would be taken for the place of the error.
    write(stderr,
          QStringLiteral("%1: %2\nTry '%1 --help' for more information.\n").arg(program, error));
    return BadArgument;
}

QString versionText()
{
    // SERIALTRY_VERSION is joined to its neighbours at compile time, so it must be defined as a
    // string literal, quotes included.
    return QStringLiteral(
        "serialtry " SERIALTRY_VERSION "\n"
        "Copyright 2026 the serialtry developers\n"
        "Licence: GNU General Public License, version 3 or (at your option) any later\n"
        "version (GPL-3.0-or-later); the full text is in /usr/share/common-licenses/GPL-3\n"
        "on Debian, or at <https://www.gnu.org/licenses/gpl-3.0.html>.\n"
        "serialtry is free software: you may change it and pass it on under that licence.\n"
        "It comes with no warranty, as far as the law allows.\n");
}

// Prints the help text and ends the process, as the parser does. The parser takes the usage
// line's program name, and Qt's options for --help-all, from Qt's application object: a
// QApplication's lists them all, and the offscreen platform needs no display.
[[noreturn]] void printHelp(char *programPath, bool withQtOptions)
{
    // Qt keeps using argc and argv for as long as the application object lives and may change
    // them, so these are writable arrays declared before `app`, not literals or temporaries.
    char fallbackName[] = "serialtry";
    char platform[] = "-platform";
    char offscreen[] = "offscreen";
    char *appArgv[] = {programPath ? programPath : fallbackName, platform, offscreen, nullptr};
    // Counts the three arguments but not the closing null. It is a variable because QApplication
    // takes argc by reference.
    int appArgc = 3;
    // Only the help goes out; what Qt says as it starts (XDG_RUNTIME_DIR not set, ...) does not.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    QApplication app(appArgc, appArgv);
    QCommandLineParser parser;
    setUp(parser);
    // process() prints the long help and exits by itself, so showHelp() below is reached just for
    // the plain help; it exits too, which keeps the noreturn promise. The empty first string
    // stands in the program name's place, which the parser skips.
    if (withQtOptions)
        parser.process(QStringList{QString(), QStringLiteral("--help-all")});
    parser.showHelp();
}

} // namespace

// Works in order: sort the arguments, shorten argv, parse, check values and combinations, then
// answer help, version or list. `options` is assigned at the very end, so it is untouched whenever
// an exit code is returned.
std::optional<int> handle(int &argc, char **argv, Options &options)
{
    const QString program = programName(argc, argv);
    const QList<QCommandLineOption> own = ownOptions();
    // The parser adds the help and version options itself, so they are not in ownOptions() and
    // their names are listed here as well.
    const auto isOwn = [&own](const QString &name) {
        static const QStringList builtIn{QStringLiteral("h"), QStringLiteral("help"),
                                         QStringLiteral("?"), QStringLiteral("help-all"),
                                         QStringLiteral("v"), QStringLiteral("version")};
        return builtIn.contains(name) || findOwn(own, name);
    };

    // serialtry's arguments go to the parser; the others stay in argv, in their order, for Qt,
    // which takes the argument after -platform or -display as its value.
    toolkit::DisplayArguments display;
    int *valueAt = nullptr; // where the value of the option kept last goes
    // Slot 0, the program's path, stays where it is.
    int kept = 1;
    // Moves an argument down to the next free slot. `kept` does not pass the index being read, so
    // no unread argument is overwritten. With serialtry -hex -platform offscreen, -hex goes to the
    // parser, -platform moves to slot 1 and offscreen to slot 2, so platformAt becomes 2 and argc
    // 3.
    const auto keep = [&](char *argument) {
        if (valueAt)
            *std::exchange(valueAt, nullptr) = kept;
        else if (std::strcmp(argument, "-platform") == 0)
            valueAt = &display.platformAt;
        else if (std::strcmp(argument, "-display") == 0)
            valueAt = &display.displayAt;
        argv[kept++] = argument;
    };
    // The parser skips the first element as the program's name; without it the first option would
    // be lost.
    QStringList ours{program};
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        // The -- and everything behind it stay in argv unread, even words that look like options;
        // rejectLeftOver() deals with them.
        if (argument == QLatin1String("--")) {
            while (i < argc)
                keep(argv[i++]);
            break;
        }
        const bool twoDashes = argument.startsWith(QLatin1String("--"));
        const QString word = argument.mid(twoDashes ? 2 : 1);
        // indexOf() gives -1 when there is no '=', and left(-1) is the whole string: --capture=x
        // has the name capture and the word capture=x, while for --hex both are hex.
        const QString name = word.left(word.indexOf(QLatin1Char('=')));
        // A plain word has lost its first letter in `name` by now, so the test for a dash must
        // come first. A single dash with an unknown name is left for Qt.
        if (!argument.startsWith(QLatin1Char('-')) || (!twoDashes && !isOwn(name))) {
            keep(argv[i]);
            continue;
        }
        // Two dashes are serialtry's form: a name it does not know is the parser's error.
        ours << argument;
        const QCommandLineOption *option = findOwn(own, name);
        // name == word means that no '=' was given, so the value is the next argument, whatever it
        // looks like: --script - hands over the dash. If nothing follows, the parser reports the
        // missing value.
        if (option && !option->valueName().isEmpty() && name == word && i + 1 < argc)
            ours << QString::fromLocal8Bit(argv[++i]);
    }
    // From here argc and argv describe just what Qt is to see, closed by a null as argv must be.
    argc = kept;
    argv[argc] = nullptr;

    QCommandLineParser parser;
    setUp(parser);
    // parse() reports failure to the caller, where process() would print its own message and exit.
    if (!parser.parse(ours))
        return fail(program, printable(parser.errorText()));
    // When an option is repeated, value() gives the last one, so that is the value checked and
    // used.
    const QString capture = parser.value(QStringLiteral("capture"));
    for (const char *name : {"capture", "script", "junit"}) {
        const QString option = QString::fromLatin1(name);
        // value() is empty for an option not given too, so isSet() is needed to tell --capture=
        // from no --capture. Refusing the first lets an empty path in Options mean that the option
        // was not given.
        if (parser.isSet(option) && parser.value(option).isEmpty())
            return fail(program, QStringLiteral("Empty value after '--%1': it takes the name of "
                                                "a file.")
                                     .arg(option));
    }
    const QString lineEndWord = parser.value(QStringLiteral("line-end"));
    // The word is looked up just when the option was given; otherwise its value is empty and the
    // default applies. An empty result marks an unknown word.
    const auto lineEnd = parser.isSet(QStringLiteral("line-end"))
                             ? exchange::lineEndNamed(lineEndWord)
                             : exchange::LineEnd::None;
    if (!lineEnd)
        return fail(program, QStringLiteral("'--line-end' takes none, cr, lf or crlf, not '%1'.")
                                 .arg(serial::printable(lineEndWord)));
    const bool script = parser.isSet(QStringLiteral("script"));
    if (parser.isSet(QStringLiteral("junit")) && !script)
        return fail(program, QStringLiteral("'--junit' reports a script's run: it goes with "
                                            "'--script'."));
    for (const char *name : {"times", "hex"}) {
        if (script && parser.isSet(QString::fromLatin1(name)))
            return fail(program, QStringLiteral("'--%1' is for the window's log; a script's "
                                                "report gives each step with its time.")
                                     .arg(QString::fromLatin1(name)));
    }
    // Help is answered after the checks above, so --help with --junit=x and no --script ends with
    // the error and 2.
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all")))
        printHelp(argv[0], parser.isSet(QStringLiteral("help-all")));
    if (parser.isSet(QStringLiteral("version"))) {
        write(stdout, versionText());
        return 0;
    }
    if (parser.isSet(QStringLiteral("list"))) {
        // join() puts line ends between the devices, so the last one is added here; an empty list
        // would print one blank line.
        write(stdout, serial::serialPortList().join(QLatin1Char('\n')) + QLatin1Char('\n'));
        return 0;
    }
    // An empty scriptPath is what makes main() open the window instead of running a script.
    options = {
        .capturePath = capture,
        .times = parser.isSet(QStringLiteral("times")),
        .hex = parser.isSet(QStringLiteral("hex")),
        .reconnect = !parser.isSet(QStringLiteral("no-reconnect")),
        .messageRules = {.lineEnd = *lineEnd, .escapes = parser.isSet(QStringLiteral("escapes"))},
        .scriptPath = parser.value(QStringLiteral("script")),
        .junitPath = parser.value(QStringLiteral("junit")),
        .display = display};
    return std::nullopt;
}

// Reports the first argument left and no more. argc below 2 means that at most the program's name
// remains, which is the good case.
std::optional<int> rejectLeftOver(int argc, char **argv)
{
    if (argc < 2)
        return std::nullopt;
    const QString program = programName(argc, argv);
    const QString argument = QString::fromLocal8Bit(argv[1]);
    if (argument.startsWith(QLatin1Char('-')) && argument != QLatin1String("--")) {
        QString error = QStringLiteral("Unknown option '%1'.").arg(printable(argument));
        // For example, -platform=offscreen is not an own name and not exactly -platform, so it
        // passes through handle() unchanged; if Qt leaves it, the error gains this hint.
        if (argument.contains(QLatin1Char('=')))
            error += QStringLiteral(" Qt takes the value of an option of its own as the next "
                                    "argument, not after '='.");
        return fail(program, error);
    }
    // After -- the word behind it is the one to name: -- data.txt reports data.txt, and a lone --
    // reports itself.
    const QString first =
        argument == QLatin1String("--") && argc > 2 ? QString::fromLocal8Bit(argv[2]) : argument;
    return fail(program,
                QStringLiteral("Unexpected argument '%1'; serialtry takes no file or port name.")
                    .arg(printable(first)));
}

} // namespace commandline
