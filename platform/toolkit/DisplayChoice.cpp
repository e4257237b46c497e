// SPDX-License-Identifier: GPL-3.0-or-later
#include "DisplayChoice.h"

#include "WaylandProbe.h"
#include "automation/Printable.h"

#include <QApplication>
#include <QByteArrayList>
#include <QFile>
#include <QHash>
#include <QOpenGLContext>

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace toolkit {

namespace {

// Where the start works around Qt, only on the versions that need it: each behaviour was found
// on Qt 6.4, which Debian 12 ships, and is left alone from 6.5 on until a later Qt is found to
// have it too.
// Qt 6.4's Wayland platform loads the system's OpenGL driver at the first window only to learn
// whether it may draw the window's frame.
constexpr bool qtLoadsOpenGlForFrames = QT_VERSION < QT_VERSION_CHECK(6, 5, 0);
// Qt 6.4's Wayland platform can deadlock as it stops its event threads at the end.
constexpr bool qtWaylandTeardownCanHang = QT_VERSION < QT_VERSION_CHECK(6, 5, 0);

// A choice of what Qt shows its windows on, with where the user made it: the option's value
// at argv[at] where the command line gives one, else the environment variable. `at` is where
// the option's value stands in argv, empty or not, since Qt takes even an empty one; 0 where
// the option was not given.
struct Choice {
    QByteArray value;
    const char *where;
    int at;

    QString named() const
    {
        return QStringLiteral("'%1' (%2)")
            .arg(automation::printable(QString::fromLocal8Bit(value)), QLatin1String(where));
    }
};

Choice choice(char **argv, int at, const char *option, const char *variable)
{
    if (at > 0 && argv[at][0] != '\0')
        return {argv[at], option, at};
    return {qgetenv(variable), variable, at};
}

// What the QApplication will try to show its windows on, as the user chose it: the platform
// and the display, each with where it was named.
QString displayTried(const Choice &platform, const Choice &display)
{
    QStringList displays;
    for (const Choice &tried :
         {display, Choice{qgetenv("WAYLAND_DISPLAY"), "WAYLAND_DISPLAY", 0}}) {
        if (!tried.value.isEmpty())
            displays << tried.named();
    }

    QString text;
    if (displays.isEmpty())
        text = QStringLiteral("needs a graphical display, and neither DISPLAY nor "
                              "WAYLAND_DISPLAY is set");
    else if (displays.size() == 1)
        text = QStringLiteral("needs a graphical display, but the display %1 does not answer")
                   .arg(displays.first());
    else
        text = QStringLiteral("needs a graphical display, but the displays %1 do not answer")
                   .arg(displays.join(QLatin1String(" and ")));
    if (!platform.value.isEmpty())
        text += QStringLiteral(", with the platform %1").arg(platform.named());
    return text;
}

// Messages Qt logs while its application object starts, held until it has started.
struct HeldMessage {
    QtMsgType type;
    QByteArray file;
    int line;
    QByteArray function;
    QByteArray category;
    QString text;
};

QByteArray g_noDisplayLine;
QList<HeldMessage> g_heldMessages;
bool g_waylandBuffersChosen = false;

// What Qt's Wayland platform says when it loads no buffer integration, as it should not when
// we chose none for it.
bool noBufferIntegrationNotice(const QMessageLogContext &context, const QString &text)
{
    return g_waylandBuffersChosen && qstrcmp(context.category, "qt.qpa.wayland") == 0 &&
           (text.startsWith(QLatin1String("Failed to load client buffer integration")) ||
            text.startsWith(QLatin1String("Available client buffer integrations")));
}

void holdStartingMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtFatalMsg) {
        // Qt ends the process when no platform starts; what it logged on the way would only
        // repeat the cause in its own terms.
        writeNoDisplayLine();
        std::_Exit(1);
    }
    if (noBufferIntegrationNotice(context, text))
        return;
    g_heldMessages.append(
        {type, context.file, context.line, context.function, context.category, text});
}

// libwayland's own complaints while Qt connects (no runtime folder), held with Qt's messages.
void holdWaylandMessage(const char *text)
{
    g_heldMessages.append({QtWarningMsg, {}, 0, {}, "default", QString::fromLocal8Bit(text)});
}

// Whether Qt tries its Wayland platform first: as -platform or QT_QPA_PLATFORM names it, or,
// without either, as Qt 6.4 chooses when WAYLAND_DISPLAY is set or the session is a Wayland one.
bool waylandFirst(const Choice &platform)
{
    if (platform.value.isEmpty())
        return qEnvironmentVariableIsSet("WAYLAND_DISPLAY") ||
               qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland");
    return platform.value.split(';').constFirst().startsWith("wayland");
}

// Before Qt connects to a Wayland compositor, our own short connection asks it two things.
// Does it answer at all? One that takes the connection and never answers would leave Qt
// waiting for ever; that gets the no-display line. Does it draw window frames itself? Where Qt
// loads its EGL buffer integration, and with it the system's OpenGL driver (tens of MB
// resident), at the first window only to learn whether it may draw a frame of its own
// (qtLoadsOpenGlForFrames), the widgets draw into shared memory either way. Where the
// compositor frames the window, Qt's frame is not drawn anyway, so unless the user chose an
// integration, none is loaded. Elsewhere the window needs Qt's frame, and the integration stays.
void prepareForWayland(const Choice &platform)
{
    static constexpr auto patience = std::chrono::seconds(5);
    static constexpr char bufferIntegration[] = "QT_WAYLAND_CLIENT_BUFFER_INTEGRATION";
    g_waylandBuffersChosen = false;
    if (!waylandFirst(platform))
        return;
    // Should this connection fail, Qt's own attempt says why, if that matters.
    routeWaylandLog([](const char *) {});
    const WaylandCompositor compositor = probeWaylandCompositor(patience);
    routeWaylandLog(nullptr);
    if (compositor == WaylandCompositor::Silent) {
        writeNoDisplayLine();
        std::exit(1);
    }
    if (qtLoadsOpenGlForFrames && compositor == WaylandCompositor::DrawsFrames &&
        !qEnvironmentVariableIsSet(bufferIntegration)) {
        qputenv(bufferIntegration, "none");
        g_waylandBuffersChosen = true;
    }
}

// How long an X server may take to answer a new connection before the start gives up on it.
constexpr std::chrono::seconds displayAnswerLimit{5};

// Whether the X server named `display` answers a connection within displayAnswerLimit, with
// its welcome or a refusal. A server that takes connections but never answers them would hold
// the start for ever in Qt's own connection: the connection is tried on a thread of its own,
// which is left waiting when no answer comes.
bool xServerAnswers(const QByteArray &display)
{
    struct Probe {
        std::mutex mutex;
        std::condition_variable finished;
        bool answered = false;
    };
    const auto probe = std::make_shared<Probe>();
    std::thread([probe, display] {
        xcb_disconnect(xcb_connect(display.constData(), nullptr));
        const std::lock_guard lock(probe->mutex);
        probe->answered = true;
        probe->finished.notify_one();
    }).detach();
    std::unique_lock lock(probe->mutex);
    return probe->finished.wait_for(lock, displayAnswerLimit, [&probe] { return probe->answered; });
}

// Strings put into argv in place of the user's, for as long as Qt may look at them.
QByteArrayList g_replacedArguments;

void replaceArgument(char **argv, int at, const QByteArray &value)
{
    g_replacedArguments.append(value);
    argv[at] = g_replacedArguments.last().data();
}

// Sets an environment variable while the QApplication starts, and puts it back afterwards.
class StartingEnvironment {
public:
    ~StartingEnvironment()
    {
        for (auto it = m_saved.cbegin(); it != m_saved.cend(); ++it) {
            if (it.value())
                qputenv(it.key().constData(), *it.value());
            else
                qunsetenv(it.key().constData());
        }
    }
    void set(const char *name, const std::optional<QByteArray> &value)
    {
        if (!m_saved.contains(name))
            m_saved.insert(name, qEnvironmentVariableIsSet(name)
                                     ? std::optional<QByteArray>(qgetenv(name))
                                     : std::nullopt);
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }

private:
    QHash<QByteArray, std::optional<QByteArray>> m_saved;
};

// Lets Qt fall back to no screen at all (its offscreen platform) where the platform the user
// chose cannot start, so that Qt still takes its options out of argv, those of that platform
// included, and what is left can be checked. Nothing changes where a display answers. An X
// server that does not answer is not asked again: Qt is given none. Returns whether the
// fallback was added; Qt's default platform in a Wayland session is left to Qt alone.
bool addNoDisplayFallback(char **argv, const Choice &chosenPlatform, const Choice &display,
                          StartingEnvironment &environment)
{
    static const QByteArray offscreen = QByteArrayLiteral("offscreen");
    QByteArray platform = chosenPlatform.value;
    bool onX = platform.startsWith("xcb");
    if (platform.isEmpty()) {
        // Qt's default is X, unless a Wayland display or session is there.
        if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
            qgetenv("XDG_SESSION_TYPE") == "wayland")
            return false;
        platform = "xcb";
        onX = true;
    }
    // A platform is named alone or with its options after a colon; Qt takes the first of a
    // list that starts.
    const QByteArrayList names = platform.split(';');
    const bool offscreenNamed = std::any_of(names.cbegin(), names.cend(), [](const QByteArray &n) {
        return n.split(':').constFirst() == offscreen;
    });
    bool added = false;
    if (!offscreenNamed) {
        platform += ';' + offscreen;
        // Qt takes the platform named on the command line over the environment's.
        if (chosenPlatform.at > 0)
            replaceArgument(argv, chosenPlatform.at, platform);
        else
            environment.set("QT_QPA_PLATFORM", platform);
        added = true;
    }
    if (onX && !display.value.isEmpty() && !xServerAnswers(display.value)) {
        environment.set("DISPLAY", std::nullopt);
        if (display.at > 0)
            replaceArgument(argv, display.at, QByteArray());
    }
    return added;
}

} // namespace

StartedApplication startOnChosenDisplay(int &argc, char **argv, const DisplayArguments &given,
                                        ApplicationMaker make)
{
    const Choice platform = choice(argv, given.platformAt, "-platform", "QT_QPA_PLATFORM");
    const Choice display = choice(argv, given.displayAt, "-display", "DISPLAY");
    const QString program =
        argc > 0 && argv[0]
            ? automation::printable(QFile::decodeName(argv[0]).section(QLatin1Char('/'), -1))
            : QStringLiteral("serialtry");
    g_noDisplayLine =
        (program + QLatin1String(": ") + displayTried(platform, display)).toLocal8Bit() + ".\n";
    prepareForWayland(platform);
    g_heldMessages.clear();
    StartedApplication started;
    QtMessageHandler previous = nullptr;
    {
        StartingEnvironment environment;
        const bool fallback = addNoDisplayFallback(argv, platform, display, environment);
        previous = qInstallMessageHandler(holdStartingMessage);
        routeWaylandLog(holdWaylandMessage);
        started.app = make(argc, argv);
        // Qt loads its buffer integration on first use; taken now, what it says of the one we
        // chose is among the held messages.
        if (g_waylandBuffersChosen && QGuiApplication::platformName() == QLatin1String("wayland"))
            QOpenGLContext::supportsThreadedOpenGL();
        routeWaylandLog(nullptr);
        qInstallMessageHandler(previous);
        started.withoutDisplay =
            fallback && QGuiApplication::platformName() == QLatin1String("offscreen");
    }
    // Without a display, what Qt logged on the way would only repeat the cause in its own terms.
    const QList<HeldMessage> held = std::exchange(g_heldMessages, {});
    if (!started.withoutDisplay) {
        for (const HeldMessage &message : held) {
            const QMessageLogContext context(message.file.constData(), message.line,
                                             message.function.constData(),
                                             message.category.constData());
            previous(message.type, context, message.text);
        }
    }
    return started;
}

void writeNoDisplayLine()
{
    std::fwrite(g_noDisplayLine.constData(), 1, size_t(g_noDisplayLine.size()), stderr);
    std::fflush(stderr);
}

// Qt 6.4's Wayland platform can deadlock as it stops its two event threads: one is left
// waiting for a read that the main thread prepared and nobody will do, and the program never
// exits (more often on a busy machine, and while the window is drawing, as a blinking caret
// has it do). Once the event loop has ended, what is the program's own is gone, so the process
// ends here with the loop's exit code and the compositor closes the connection.
void endWhereTeardownHangs(int exitCode)
{
    if (qtWaylandTeardownCanHang && QGuiApplication::platformName() == QLatin1String("wayland")) {
        std::fflush(nullptr);
        std::_Exit(exitCode);
    }
}

} // namespace toolkit
