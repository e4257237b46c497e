// SPDX-License-Identifier: GPL-3.0-or-later
#include "CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>

namespace commandline {

namespace {

constexpr int BadArgument = 2;

// The options QGuiApplication, QApplication and the xcb platform plugin take out of argv, as
// Qt 6 reads them: "-name" or "--name", the value as the next argument. Only -style and
// -stylesheet also take "-name=value"; Qt leaves any other "-name=value" unread.
struct QtOption {
    const char *name;
    const char *valueName; // nullptr: a flag
    const char *description;
    bool takesJoinedValue = false;
};

constexpr QtOption QtOptions[] = {
    {"platform", "name[:options]", "Qt platform plugin: xcb, wayland, offscreen, ..."},
    {"platformpluginpath", "path", "Folder to load platform plugins from."},
    {"platformtheme", "theme", "Platform theme."},
    {"plugin", "plugin", "Extra generic plugin to load, such as an input device."},
    {"qwindowgeometry", "geometry", "Size and place of the window: WIDTHxHEIGHT+X+Y."},
    {"geometry", "geometry", "The same, on X11."},
    {"qwindowtitle", "title", "Title of the window."},
    {"title", "title", "The same, on X11."},
    {"qwindowicon", "icon", "Icon of the window."},
    {"icon", "icon", "The same, on X11."},
    {"display", "display", "X11 display to open."},
    {"name", "name", "X11 instance name of the window."},
    {"visual", "id", "X11 visual to use."},
    {"session", "id", "Session to restore, as given by the session manager."},
    {"style", "style", "Widget style, such as Fusion.", true},
    {"stylesheet", "file", "Style sheet to apply.", true},
    {"reverse", nullptr, "Lay the window out from right to left."},
    {"widgetcount", nullptr, "Print at exit how many widgets were made."},
    {"nograb", nullptr, "Never grab the mouse or the keyboard (X11)."},
    {"dograb", nullptr, "Grab them even under a debugger (X11)."},
    {"testability", nullptr, "Load Qt's testability library."},
};

const QtOption *findQtOption(const QString &name)
{
    for (const QtOption &option : QtOptions) {
        if (name == QLatin1String(option.name))
            return &option;
    }
    return nullptr;
}

void setUp(QCommandLineParser &parser, bool showQtOptions)
{
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QStringLiteral(
        "Opens a window for trying out serial port COM2 at 9600 baud, 8N1: send a message of up\n"
        "to 20 characters as text or as a 20-byte block, and watch the replies in the log.\n"
        "COM2 is the device named by the environment variable COM2, else /dev/ttyS1.\n"
        "Qt's own options (-platform, -style, -display, ...) are taken too; --help-all lists\n"
        "them. The manual: man serialtry."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(QCommandLineOption(
        QStringLiteral("capture"),
        QStringLiteral("Append a record of everything sent and received, with times, to "
                       "FILE (made with mode 0600 if missing); man serialtry gives the "
                       "format."),
        QStringLiteral("FILE")));
    for (const QtOption &qt : QtOptions) {
        const QString name = QLatin1String(qt.name);
        const QString description = QLatin1String(qt.description);
        QCommandLineOption option =
            qt.valueName ? QCommandLineOption(name, description, QLatin1String(qt.valueName))
                         : QCommandLineOption(name, description);
        if (!showQtOptions)
            option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

// The first "-name=value" among Qt's options that Qt would leave unread, or an empty text.
// Walks the arguments as the parser does: a value given apart is the next argument, whatever
// it looks like.
QString joinedValueQtLeaves(const QStringList &arguments)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("--"))
            break;
        if (!argument.startsWith(QLatin1Char('-')))
            continue;
        const QString word = argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
        const qsizetype assign = word.indexOf(QLatin1Char('='));
        const QtOption *option = findQtOption(word.left(assign));
        if (!option || !option->valueName)
            continue;
        if (assign < 0)
            ++i; // its value
        else if (!option->takesJoinedValue)
            return argument;
    }
    return {};
}

void write(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

int fail(const QString &program, const QString &error)
{
    write(stderr,
          QStringLiteral("%1: %2\nTry '%1 --help' for more information.\n").arg(program, error));
    return BadArgument;
}

QString versionText()
{
    return QStringLiteral(
        "serialtry " SERIALTRY_VERSION "\n"
        "Copyright 2026 the serialtry developers\n"
        "Licence: GNU General Public License, version 3 or (at your option) any later\n"
        "version (GPL-3.0-or-later); the full text is in /usr/share/common-licenses/GPL-3\n"
        "on Debian, or at <https://www.gnu.org/licenses/gpl-3.0.html>.\n"
        "serialtry is free software: you may change it and pass it on under that licence.\n"
        "It comes with no warranty, as far as the law allows.\n");
}

} // namespace

std::optional<int> handle(int argc, char **argv, QString *capturePath)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const QString program =
        arguments.isEmpty() ? QStringLiteral("serialtry") : QFileInfo(arguments.first()).fileName();

    QCommandLineParser parser;
    setUp(parser, false);
    if (!parser.parse(arguments))
        return fail(program, parser.errorText());
    if (const QString joined = joinedValueQtLeaves(arguments); !joined.isEmpty()) {
        const QString name = joined.left(joined.indexOf(QLatin1Char('=')));
        return fail(program, QStringLiteral("Qt takes the value of '%1' as the next argument: "
                                            "'%1 VALUE', not '%2'.")
                                 .arg(name, joined));
    }
    if (!parser.positionalArguments().isEmpty()) {
        return fail(program, QStringLiteral("Unexpected argument '%1'; serialtry takes no "
                                            "file or port name.")
                                 .arg(parser.positionalArguments().first()));
    }

    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))) {
        // The usage line names the program as it was started; the parser takes that name
        // from the application object, which needs no display.
        char fallbackName[] = "serialtry";
        int appArgc = 1;
        char *appArgv[] = {argc > 0 && argv[0] ? argv[0] : fallbackName, nullptr};
        QCoreApplication app(appArgc, appArgv);
        QCommandLineParser help;
        setUp(help, parser.isSet(QStringLiteral("help-all")));
        write(stdout, help.helpText());
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        write(stdout, versionText());
        return 0;
    }
    if (capturePath)
        *capturePath = parser.value(QStringLiteral("capture"));
    return std::nullopt;
}

} // namespace commandline
