// SPDX-License-Identifier: GPL-3.0-or-later
#include "Application.h"

#include "CaretRest.h"
#include "ErrorBox.h"
#include "TerminationSignals.h"
#include "WaylandProbe.h"
#include "automation/Error.h"

#include <QApplication>
#include <QByteArrayList>
#include <QFile>
#include <QHash>
#include <QInputEvent>
#include <QOpenGLContext>
#include <QPointer>
#include <QThread>
#include <QWindow>

#include <cxxabi.h>
#include <dlfcn.h>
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
#include <typeinfo>
#include <utility>

namespace toolkit {

namespace {

Application *g_instance = nullptr;
Application::ErrorReporter g_reporter;

// An exception that escapes an event handler would otherwise end the program; it is
// reported like one from a bound handler and the event is dropped.
class GuardedApplication final : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject *receiver, QEvent *event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (...) {
            Application::handleException(std::current_exception());
            return false;
        }
    }
};

QString programPath()
{
    if (QCoreApplication::instance()) {
        const QString path = QCoreApplication::applicationFilePath();
        if (!path.isEmpty())
            return path;
    }
    return QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
}

QString currentTitle()
{
    if (g_instance)
        return g_instance->title();
    return Application::titleFromProgramPath(programPath());
}

// Only call inside a catch block: the type of the exception being handled.
QString currentExceptionClass()
{
    const std::type_info *type = abi::__cxa_current_exception_type();
    if (!type)
        return QStringLiteral("unknown");
    int status = 0;
    char *demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    const QString name = QString::fromUtf8(status == 0 && demangled ? demangled : type->name());
    std::free(demangled);
    return name;
}

// Names the code address as module+offset, the form addr2line and the debugger take for a
// position-independent program.
QString describeAddress(const void *address)
{
    if (!address)
        return QStringLiteral("an unknown address");
    Dl_info info{};
    if (dladdr(address, &info) != 0 && info.dli_fbase && info.dli_fname) {
        const auto offset = quintptr(address) - quintptr(info.dli_fbase);
        const QString module = QFile::decodeName(info.dli_fname);
        return QStringLiteral("%1+0x%2")
            .arg(module.mid(module.lastIndexOf(QLatin1Char('/')) + 1))
            .arg(offset, 0, 16);
    }
    return QStringLiteral("0x%1").arg(quintptr(address), 0, 16);
}

struct Described {
    QString className;
    QString text;
    const void *address = nullptr;
};

Described describe(std::exception_ptr error)
{
    if (!error)
        return {QStringLiteral("unknown"), QStringLiteral("Unknown error"), nullptr};
    try {
        std::rethrow_exception(error);
    } catch (const automation::Error &e) {
        return {currentExceptionClass(), e.text(), e.raisedAt()};
    } catch (const std::exception &e) {
        return {currentExceptionClass(), Application::errorText(e), nullptr};
    } catch (...) {
        const QString className = currentExceptionClass();
        return {className, QStringLiteral("Unexpected exception of type %1").arg(className),
                nullptr};
    }
}

bool dialogsAllowed()
{
    const auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!app || QThread::currentThread() != app->thread())
        return false;
    // Nobody could answer a modal box on these platforms; it would block for ever.
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

void writeStderr(const QString &title, const QString &text)
{
    QString line = title + QLatin1String(": ") + text;
    line.replace(QLatin1String("\r\n"), QLatin1String(" "));
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    line.replace(QLatin1Char('\r'), QLatin1Char(' '));
    const QByteArray bytes = line.toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

void showCritical(const QString &caption, const QString &text, bool applicationModal)
{
    // The text carries device paths and data from outside: plain text, never markup, and
    // long paths wrap.
    ErrorBox box(caption, text);
    if (applicationModal)
        box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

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
        return QStringLiteral("'%1' (%2)").arg(QString::fromLocal8Bit(value), QLatin1String(where));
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

void writeNoDisplayLine()
{
    std::fwrite(g_noDisplayLine.constData(), 1, size_t(g_noDisplayLine.size()), stderr);
    std::fflush(stderr);
}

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
// waiting for ever; that gets the no-display line. Does it draw window frames itself? Qt 6.4
// loads its EGL buffer integration, and with it the system's OpenGL driver (tens of MB
// resident), at the first window only to learn whether it may draw a frame of its own; the
// widgets draw into shared memory either way. Where the compositor frames the window, Qt's
// frame is not drawn anyway, so unless the user chose an integration, none is loaded. Elsewhere
// the window needs Qt's frame, and the integration stays.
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
    if (compositor == WaylandCompositor::DrawsFrames &&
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

// The QApplication. Where it can have no display, it starts on no screen and `withoutDisplay`
// is set; where Qt cannot start at all, one line on stderr and exit code 1 instead of Qt's
// abort.
std::unique_ptr<QApplication> startApplication(int &argc, char **argv,
                                               const DisplayArguments &given, bool &withoutDisplay)
{
    const Choice platform = choice(argv, given.platformAt, "-platform", "QT_QPA_PLATFORM");
    const Choice display = choice(argv, given.displayAt, "-display", "DISPLAY");
    const QString program = argc > 0 && argv[0]
                                ? QFile::decodeName(argv[0]).section(QLatin1Char('/'), -1)
                                : QStringLiteral("serialtry");
    g_noDisplayLine =
        (program + QLatin1String(": ") + displayTried(platform, display)).toLocal8Bit() + ".\n";
    prepareForWayland(platform);
    g_heldMessages.clear();
    std::unique_ptr<QApplication> app;
    QtMessageHandler previous = nullptr;
    {
        StartingEnvironment environment;
        const bool fallback = addNoDisplayFallback(argv, platform, display, environment);
        previous = qInstallMessageHandler(holdStartingMessage);
        routeWaylandLog(holdWaylandMessage);
        app = std::make_unique<GuardedApplication>(argc, argv);
        // Qt loads its buffer integration on first use; taken now, what it says of the one we
        // chose is among the held messages.
        if (g_waylandBuffersChosen && QGuiApplication::platformName() == QLatin1String("wayland"))
            QOpenGLContext::supportsThreadedOpenGL();
        routeWaylandLog(nullptr);
        qInstallMessageHandler(previous);
        withoutDisplay = fallback && QGuiApplication::platformName() == QLatin1String("offscreen");
    }
    // Without a display, what Qt logged on the way would only repeat the cause in its own terms.
    const QList<HeldMessage> held = std::exchange(g_heldMessages, {});
    if (!withoutDisplay) {
        for (const HeldMessage &message : held) {
            const QMessageLogContext context(message.file.constData(), message.line,
                                             message.function.constData(),
                                             message.category.constData());
            previous(message.type, context, message.text);
        }
    }
    return app;
}

// Input that came while a handler ran waits in the queue until the handler returns, and a
// request to close a window with it, however long the handler took and whatever kept it.
// Left waiting, a failing handler's request would come in under the report's modal box and be
// lost, or close the window under the report. So before the report the waiting events come in:
// a request to close is held until the report is done, and clicks and keys are dropped, as the
// box would drop them.
class CloseAfterReport final : public QObject {
public:
    CloseAfterReport()
    {
        if (!QCoreApplication::instance() ||
            QThread::currentThread() != QCoreApplication::instance()->thread())
            return;
        QCoreApplication::instance()->installEventFilter(this);
        QCoreApplication::processEvents(QEventLoop::AllEvents, takeWaitingMs);
        QCoreApplication::instance()->removeEventFilter(this);
    }
    ~CloseAfterReport() override
    {
        for (const QPointer<QWindow> &window : std::as_const(m_windows)) {
            if (window)
                QMetaObject::invokeMethod(
                    window, [window] { close(window); }, Qt::QueuedConnection);
        }
    }
    CloseAfterReport(const CloseAfterReport &) = delete;
    CloseAfterReport &operator=(const CloseAfterReport &) = delete;

protected:
    bool eventFilter(QObject *receiver, QEvent *event) override
    {
        if (!event->spontaneous())
            return false;
        if (event->type() == QEvent::Close) {
            if (auto *window = qobject_cast<QWindow *>(receiver)) {
                if (!m_windows.contains(window))
                    m_windows.append(window);
                event->ignore();
                return true;
            }
        }
        return dynamic_cast<QInputEvent *>(event) != nullptr;
    }

private:
    // A widget's window closes as the widget, which asks the widget first.
    static void close(QWindow *window)
    {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (widget->windowHandle() == window) {
                widget->close();
                return;
            }
        }
        window->close();
    }

    // The longest the report waits for what is already waiting to come in.
    static constexpr int takeWaitingMs = 100;
    QList<QPointer<QWindow>> m_windows;
};

} // namespace

Application::Application(int &argc, char **argv, const DisplayArguments &given)
{
    if (g_instance)
        throw automation::Error(
            QStringLiteral("An application object already exists; there is one per process"));
    m_app = startApplication(argc, argv, given, m_withoutDisplay);
    m_signals = std::make_unique<TerminationSignals>();
    m_caretRest = std::make_unique<CaretRest>();
    QString path = QCoreApplication::applicationFilePath();
    if (path.isEmpty() && argc > 0 && argv[0])
        path = QFile::decodeName(argv[0]);
    m_title = titleFromProgramPath(path);
    QCoreApplication::setApplicationName(m_title);
    g_instance = this;
}

Application::~Application()
{
    g_instance = nullptr;
    // Qt 6.4's Wayland platform can deadlock as it stops its two event threads: one is left
    // waiting for a read that the main thread prepared and nobody will do, and the program never
    // exits (more often on a busy machine, and while the window is drawing, as a blinking caret
    // has it do). Once the event loop has ended, what is the program's own is gone (its objects
    // live inside this one's lifetime), so the process ends here with the loop's exit code and
    // the compositor closes the connection.
    if (m_loopEnded && QGuiApplication::platformName() == QLatin1String("wayland")) {
        std::fflush(nullptr);
        std::_Exit(m_exitCode);
    }
}

Application *Application::instance()
{
    return g_instance;
}

QString Application::titleFromProgramPath(const QString &path)
{
    QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype stop = name.indexOf(QLatin1Char('.'));
    if (stop >= 0)
        name.truncate(stop);
    return name.left(1) + name.mid(1).toLower();
}

QString Application::reportText(const QString &errorText)
{
    if (!errorText.isEmpty() && errorText.back() > QLatin1Char('.'))
        return errorText + QLatin1Char('.');
    return errorText;
}

QString Application::errorText(const std::exception &error)
{
    if (const auto *automationError = dynamic_cast<const automation::Error *>(&error))
        return automationError->text();
    return QString::fromLocal8Bit(error.what());
}

void Application::setErrorReporter(ErrorReporter reporter)
{
    g_reporter = std::move(reporter);
}

void Application::handleException(std::exception_ptr error) noexcept
{
    try {
        const QString caption = currentTitle();
        const QString text = reportText(describe(error).text);
        const CloseAfterReport closeAfterReport;
        if (g_reporter) {
            g_reporter(caption, text);
            return;
        }
        writeStderr(caption, text);
        if (dialogsAllowed())
            showCritical(caption, text, false);
    } catch (...) {
        std::fputs("The report of an error failed\n", stderr);
    }
}

QString Application::fatalReportText(std::exception_ptr error)
{
    const Described d = describe(error);
    return QStringLiteral("Exception %1 in module %2 at %3.\n%4")
        .arg(d.className, programPath(), describeAddress(d.address), reportText(d.text));
}

int Application::reportFatal(std::exception_ptr error) noexcept
{
    try {
        const QString title = currentTitle();
        const QString text = fatalReportText(error);
        for (const QString &line : text.split(QLatin1Char('\n')))
            writeStderr(title, line);
        if (dialogsAllowed())
            showCritical(title, text, true);
    } catch (...) {
        std::fputs("The report of a fatal error failed\n", stderr);
    }
    return 1;
}

std::optional<int> Application::reportMissingDisplay() const
{
    if (!m_withoutDisplay)
        return std::nullopt;
    writeNoDisplayLine();
    return 1;
}

int Application::exec()
{
    if (const auto exitCode = reportMissingDisplay())
        return *exitCode;
    m_exitCode = QApplication::exec();
    m_loopEnded = true;
    return m_exitCode;
}

} // namespace toolkit
