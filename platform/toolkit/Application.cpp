// SPDX-License-Identifier: GPL-3.0-or-later
#include "Application.h"

#include "CaretRest.h"
#include "ErrorBox.h"
#include "TerminationSignals.h"
#include "automation/Error.h"
#include "automation/Printable.h"

#include <QApplication>
#include <QFile>
#include <QInputEvent>
#include <QPointer>
#include <QThread>
#include <QWindow>

#include <cxxabi.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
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
            .arg(automation::printable(module.mid(module.lastIndexOf(QLatin1Char('/')) + 1)))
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

// One line: the error texts name the outside texts they hold as printable() writes them, and
// their own line breaks become blanks.
void writeStderr(const QString &title, const QString &text)
{
    QString line = automation::printable(title) + QLatin1String(": ") + text;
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
    StartedApplication started = startOnChosenDisplay(
        argc, argv, given, [](int &count, char **arguments) -> std::unique_ptr<QApplication> {
            return std::make_unique<GuardedApplication>(count, arguments);
        });
    m_app = std::move(started.app);
    m_withoutDisplay = started.withoutDisplay;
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
    // The program's own objects live inside this one's lifetime: once the loop has ended, they
    // are gone.
    if (m_loopEnded)
        endWhereTeardownHangs(m_exitCode);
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

void Application::reportOnStderr(const QString &errorText) noexcept
{
    try {
        writeStderr(currentTitle(), reportText(errorText));
    } catch (...) {
        std::fputs("The report of an error failed\n", stderr);
    }
}

QString Application::fatalReportText(std::exception_ptr error)
{
    const Described d = describe(error);
    return QStringLiteral("Exception %1 in module %2 at %3.\n%4")
        .arg(d.className, automation::printable(programPath()), describeAddress(d.address),
             reportText(d.text));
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
