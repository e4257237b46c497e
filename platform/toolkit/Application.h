// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DisplayChoice.h"

#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QApplication;

namespace toolkit {

class CaretRest;
class TerminationSignals;

// The application object: owns the QApplication, started on the display the user chose
// (DisplayChoice), knows the program's title and shows the default report of an error that
// escaped a handler. One per process. SIGTERM, SIGINT and SIGHUP end exec() as closing the main
// window would. The text caret rests after ten seconds without input (CaretRest).
class Application {
public:
    Application(int &argc, char **argv, const DisplayArguments &given = {});
    ~Application();
    Application(const Application &) = delete;
    Application &operator=(const Application &) = delete;

    // The running instance, or nullptr.
    static Application *instance();

    // The program file's name without its folder, cut at its first full stop, every
    // character after the first in lower case: "/usr/bin/SerialTry.bin" -> "Serialtry".
    static QString titleFromProgramPath(const QString &path);
    QString title() const { return m_title; }

    // The report's text: a full stop is added when the text's last character sorts above ".".
    static QString reportText(const QString &errorText);

    // The text an exception carries (automation errors keep their wide text).
    static QString errorText(const std::exception &error);

    // The default error report: a message box with the error icon, the title as caption and
    // the text as plain text, also written to stderr. Replaceable, so that tests can observe
    // reports without a modal box. Safe to call without an Application (uses the program
    // path as title then). A request to close a window that came while the failing handler
    // ran takes effect once the report is done.
    using ErrorReporter = std::function<void(const QString &caption, const QString &text)>;
    static void setErrorReporter(ErrorReporter reporter); // empty: back to the message box
    static void handleException(std::exception_ptr error) noexcept;
    // The report's line alone, on stderr: for what is said when no window is left to show it.
    static void reportOnStderr(const QString &errorText) noexcept;

    // The last-chance report, for an error that stops start-up: a message box with the error
    // icon and no owner naming the error's class, the program file, the code address and the
    // text; the same on stderr. Returns the exit code, 1.
    static int reportFatal(std::exception_ptr error) noexcept;
    // The last-chance report's text, as reportFatal() shows and writes it.
    static QString fatalReportText(std::exception_ptr error);

    // Without a display the application object starts all the same, on no screen, so that Qt
    // still takes its options out of argv and what is left can be checked first. Then this
    // writes the one line saying which display was tried and returns the exit code, 1; with a
    // display, nothing. Ask before anything is shown or started; exec() asks too.
    std::optional<int> reportMissingDisplay() const;

    // Runs the event loop; the program returns its exit code from main(). Where Qt's teardown
    // can hang (endWhereTeardownHangs()), the destructor then ends the process with that code.
    int exec();

private:
    std::unique_ptr<QApplication> m_app;
    std::unique_ptr<TerminationSignals> m_signals; // SIGTERM and friends end exec() normally
    std::unique_ptr<CaretRest> m_caretRest;
    QString m_title;
    bool m_withoutDisplay = false;
    bool m_loopEnded = false;
    int m_exitCode = 0;
};

} // namespace toolkit
