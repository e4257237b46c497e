// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/Application.h"

#include "automation/Error.h"

#include <QDialog>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <qpa/qwindowsysteminterface.h>

#include <dlfcn.h>

#include <stdexcept>

using toolkit::Application;

// Lets std::exception_ptr serve as a column type: addColumn and QFETCH identify a value's type
// through Qt's metatype system. It has to stand at global scope, ahead of the first use with that
// type.
Q_DECLARE_METATYPE(std::exception_ptr)

namespace {

// Made here, out of line, so that the error's recorded address must fall inside this function.
[[gnu::noinline]] automation::Error makeError()
{
    return automation::Error(QStringLiteral("made here"));
}

// The result of one helper run. The exit code stays at -1 and the texts stay empty unless the
// program ended normally, so a helper that hangs or crashes fails the callers' comparison with 1
// or 3.
struct HelperRun {
    int exitCode = -1;
    QString out;
    QStringList errLines;
};

// Runs the program at START_HELPER, a path the build has to define as a string literal, with the
// mode as its only argument, and blocks until it ends. It works in a process of its own because
// the modes end in a chosen exit code and write to the real stderr.
HelperRun runHelper(const QString &mode)
{
    QProcess helper;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Set on a copy of the inherited environment, so the helper needs no display but still finds
    // its libraries as this process does.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    helper.setProcessEnvironment(env);
    helper.start(QStringLiteral(START_HELPER), {mode});
    HelperRun run;
    // A minute is the limit for a hanging helper. The second test catches one that ended by a
    // crash, whose exit code would mean nothing.
    if (!helper.waitForFinished(60000) || helper.exitStatus() != QProcess::NormalExit) {
        // The wait after the kill lets the process end before the QProcess object goes out of
        // scope.
        helper.kill();
        helper.waitForFinished();
        return run;
    }
    run.exitCode = helper.exitCode();
    run.out = QString::fromLocal8Bit(helper.readAllStandardOutput());
    // Only the program's own lines; Qt may add warnings of its own about the environment.
    const QStringList lines = QString::fromLocal8Bit(helper.readAllStandardError()).split('\n');
    for (const QString &line : lines) {
        // The prefix is the helper's title, made from its file name StartHelper.bin. Every line of
        // a report carries it, so a report of two lines gives two entries here.
        if (line.startsWith(QLatin1String("Starthelper: ")))
            run.errLines.append(line);
    }
    return run;
}

} // namespace

// Checks the error handling of toolkit::Application in three ways: the text functions are called
// directly with tables of rows, handleException is called with a reporter that records what it
// gets, and whole runs of the helper program show what reaches stderr. The tests share the one
// Application made in main and its error reporter, so a test that sets a reporter puts the empty
// one back before it ends.
class TestApplication : public QObject {
    Q_OBJECT

private slots:
    // The rows fix the rule for a title: drop the folders, cut at the first stop, keep the first
    // letter as it is and make the rest small. "/opt/X/SERIAL.TRY.bin" becomes "SERIAL.TRY.bin",
    // then "SERIAL", then "Serial".
    void titleFromProgramPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("title");
        QTest::newRow("plain name") << "serialtry"
                                    << "serialtry";
        QTest::newRow("upper case with two stops") << "/opt/X/SERIAL.TRY.bin"
                                                   << "Serial";
        QTest::newRow("mixed case") << "MyProg"
                                    << "Myprog";
        QTest::newRow("first letter kept small") << "/usr/bin/sERIAL"
                                                 << "serial";
        // Folders have to go before the cut at the stop; the other order would cut this path down
        // to "/home/a".
        QTest::newRow("stop in a folder name") << "/home/a.b/PROG"
                                               << "Prog";
        QTest::newRow("relative path") << "./build/app/SerialTry.bin"
                                       << "Serialtry";
        QTest::newRow("beyond ASCII") << "/x/\u00c9COLE.exe"
                                      << "\u00c9cole";
        QTest::newRow("one letter") << "/x/X"
                                    << "X";
        // The first stop is at position 0, so nothing is left in front of it and the title is
        // empty.
        QTest::newRow("name starting with a stop") << "/x/.hidden"
                                                   << "";
        QTest::newRow("nothing") << ""
                                 << "";
    }

    void titleFromProgramPath()
    {
        QFETCH(QString, path);
        QFETCH(QString, title);
        QCOMPARE(Application::titleFromProgramPath(path), title);
    }

    // The rows fix when a stop is added: when the last character sorts above '.' (0x2E). Letters,
    // digits, '/' (0x2F) and U+00FC do; '!' (0x21), ')' (0x29), ',' (0x2C), '-' (0x2D), the blank
    // (0x20) and the stop itself do not, so those texts stay as they are.
    void reportText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("report");
        QTest::newRow("letter") << "Port busy"
                                << "Port busy.";
        QTest::newRow("digit") << "Error 5"
                               << "Error 5.";
        QTest::newRow("slash sorts above the stop") << "/dev/ttyS1/"
                                                    << "/dev/ttyS1/.";
        QTest::newRow("beyond ASCII") << "Ger\u00e4t belegt: \u00fc"
                                      << "Ger\u00e4t belegt: \u00fc.";
        QTest::newRow("stop") << "Port busy."
                              << "Port busy.";
        QTest::newRow("exclamation mark") << "Port busy!"
                                          << "Port busy!";
        QTest::newRow("closing parenthesis") << "a)"
                                             << "a)";
        QTest::newRow("comma") << "x,"
                               << "x,";
        QTest::newRow("hyphen") << "x-"
                                << "x-";
        QTest::newRow("trailing blank") << "Port busy "
                                        << "Port busy ";
        // There is no last character to look at, and an empty text must not turn into a lone stop.
        QTest::newRow("empty") << ""
                               << "";
    }

    void reportText()
    {
        QFETCH(QString, text);
        QFETCH(QString, report);
        QCOMPARE(Application::reportText(text), report);
    }

    // U+2013 has no place in Latin-1, so the comparison fails if the text passes through such a
    // narrow encoding on its way. The second case shows that a standard exception gives its
    // what(), and that errorText adds no stop; that is left to reportText.
    void errorTextKeepsWideText()
    {
        const QString wide = QStringLiteral("Ger\u00e4t /dev/ttyS1 \u2013 belegt");
        QCOMPARE(Application::errorText(automation::TypeMismatchError(wide)), wide);
        QCOMPARE(Application::errorText(std::runtime_error("plain")), QStringLiteral("plain"));
    }

    // Covers the kinds of exception pointer a caller can pass: the project's own error, a standard
    // one, a thrown value that is no exception class, which is named by its type, and a null
    // pointer. The expected texts include the stop that reportText adds.
    void handledErrorGoesToTheReporter_data()
    {
        QTest::addColumn<std::exception_ptr>("error");
        QTest::addColumn<QString>("text");
        QTest::newRow("automation error")
            << std::make_exception_ptr(automation::Error("Port busy")) << "Port busy.";
        QTest::newRow("standard exception")
            << std::make_exception_ptr(std::invalid_argument("bad argument")) << "bad argument.";
        QTest::newRow("anything else")
            << std::make_exception_ptr(42) << "Unexpected exception of type int.";
        QTest::newRow("no exception") << std::exception_ptr() << "Unknown error.";
    }

    void handledErrorGoesToTheReporter()
    {
        QFETCH(std::exception_ptr, error);
        QFETCH(QString, text);
        QStringList reports;
        Application::setErrorReporter([&reports](const QString &caption, const QString &text) {
            reports.append(caption + '|' + text);
        });
        Application::handleException(error);
        // Reset before the comparison, because a failing QCOMPARE returns at once and would leave
        // a reporter holding a reference to the dead local list.
        Application::setErrorReporter({});
        QCOMPARE(reports, QStringList{"tst_application|" + text});
    }

    // A request to close the window that came while a handler ran is taken once the handler's
    // report is done, whatever kept the handler (a wait, a slow device): under the report's
    // modal box, which blocks the window, it would be lost.
    void closeRequestedDuringAFailingHandlerTakesEffectAfterTheReport()
    {
        QWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        bool visibleAfterTheBox = false;
        // Stands in for the modal message box. The zero timer fires once exec() runs its own event
        // loop and closes the box again; the window's state is then read before the reporter
        // returns, while the close request must still be waiting.
        Application::setErrorReporter([&](const QString &, const QString &) {
            QDialog box;
            box.setModal(true);
            QTimer::singleShot(0, &box, &QDialog::accept);
            box.exec();
            visibleAfterTheBox = window.isVisible();
        });
        // A guard, because the checks below return from the function when they fail. It is
        // declared after the window and the flag the reporter refers to, so it runs before they
        // are destroyed.
        const auto restore = qScopeGuard([] { Application::setErrorReporter({}); });
        // The handler, run from the event loop as a click's is: the window system queues the
        // user's request while it works, then it fails.
        bool handled = false;
        QTimer::singleShot(0, &window, [&] {
            QWindowSystemInterface::handleCloseEvent(window.windowHandle());
            Application::handleException(std::make_exception_ptr(automation::Error("failed")));
            handled = true;
        });
        // Waiting runs the event loop, which fires the timer above. The flag is set only after
        // handleException returns, so the box has been and gone by then.
        QTRY_VERIFY(handled);
        QVERIFY(visibleAfterTheBox);
        // The close may need another turn of the event loop after the handler, hence a check that
        // waits.
        QTRY_VERIFY(!window.isVisible());
    }

    // A second object has to be refused by an exception from its constructor. Its program name
    // would give the title "second", so the last check shows that the failed attempt left the
    // first object in place.
    void onlyOneApplicationObject()
    {
        QVERIFY(Application::instance());
        int argc = 1;
        char name[] = "second";
        char *argv[] = {name, nullptr};
        QVERIFY_THROWS_EXCEPTION(automation::Error, Application{argc, argv});
        QCOMPARE(Application::instance()->title(), QStringLiteral("tst_application"));
    }

    // The last column tells whether the report can give an address: the automation error carries
    // one, while the standard exception and the int do not.
    void fatalReportNamesClassProgramAddressAndText_data()
    {
        QTest::addColumn<std::exception_ptr>("error");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("addressKnown");
        QTest::newRow("class not registered")
            << std::make_exception_ptr(automation::ClassNotRegisteredError("Class not registered"))
            << "automation::ClassNotRegisteredError"
            << "Class not registered." << true;
        QTest::newRow("standard exception")
            << std::make_exception_ptr(std::runtime_error("no display")) << "std::runtime_error"
            << "no display." << false;
        QTest::newRow("anything else") << std::make_exception_ptr(7) << "int"
                                       << "Unexpected exception of type int." << false;
    }

    void fatalReportNamesClassProgramAddressAndText()
    {
        QFETCH(std::exception_ptr, error);
        QFETCH(QString, className);
        QFETCH(QString, text);
        QFETCH(bool, addressKnown);
        // This is a piece of pattern, not plain text, so it goes in unescaped below. The other
        // three parts are escaped because a path or a class name may hold characters such as '.'
        // that mean something in a pattern.
        const QString address =
            addressKnown ? "tst_application\\+0x[0-9a-f]+" : "an unknown address";
        // Anchored, so the report must be these two lines and nothing more. The four-argument
        // arg() fills the places in one pass, so a '%1' inside the path would not be replaced
        // again.
        const QRegularExpression expected(QRegularExpression::anchoredPattern(
            QStringLiteral("Exception %1 in module %2 at %3\\.\n%4")
                .arg(QRegularExpression::escape(className),
                     QRegularExpression::escape(QCoreApplication::applicationFilePath()), address,
                     QRegularExpression::escape(text))));
        const QString report = Application::fatalReportText(error);
        QVERIFY2(expected.match(report).hasMatch(), qPrintable(report));
    }

    // Turns the offset in the report back into an address and checks that it lies in makeError.
    // The error is wrapped in an exception pointer only after makeError returns, so the address
    // must be recorded when the error is constructed.
    void fatalReportAddressIsWhereTheErrorWasRaised()
    {
        const QString report = Application::fatalReportText(std::make_exception_ptr(makeError()));
        const QRegularExpressionMatch match =
            QRegularExpression("tst_application\\+0x([0-9a-f]+)\\.").match(report);
        QVERIFY2(match.hasMatch(), qPrintable(report));
        bool ok = false;
        const quintptr offset = match.captured(1).toULongLong(&ok, 16);
        QVERIFY(ok);

        Dl_info self{};
        QVERIFY(dladdr(reinterpret_cast<void *>(&makeError), &self) != 0);
        // The report's offset counts from where the module is loaded, and dladdr gives that base.
        // With a base of 0x555555554000, an offset of 0x1a2b means 0x555555555a2b.
        const quintptr raisedAt = quintptr(self.dli_fbase) + offset;
        const quintptr function = reinterpret_cast<quintptr>(&makeError);
        // The address must lie beyond the function's entry, and 1024 bytes is taken as an upper
        // bound for its size. A makeError that grew past that could fail here with a correct
        // address.
        QVERIFY2(raisedAt > function && raisedAt < function + 1024,
                 qPrintable(QString::number(raisedAt - function, 16)));
    }

    // The last-chance report as a program of its own gives it (tst_failedstart has the
    // program's own start-up): its lines on stderr, under the program's title, and exit code 1.
    void fatalReportGoesToStderrWithExitCodeOne()
    {
        const HelperRun run = runHelper("unregistered");
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.errLines.size(), 2);
        const QRegularExpression first(QRegularExpression::anchoredPattern(
            "Starthelper: Exception automation::ClassNotRegisteredError in module " +
            QRegularExpression::escape(QStringLiteral(START_HELPER)) +
            " at StartHelper\\.bin\\+0x[0-9a-f]+\\."));
        QVERIFY2(first.match(run.errLines[0]).hasMatch(), qPrintable(run.errLines[0]));
        // The helper passes the id in small letters, while the report shows it in capitals and in
        // braces. The closing brace sorts above '.', so the stop is added after it.
        QCOMPARE(run.errLines[1], QStringLiteral("Starthelper: Class not registered: "
                                                 "{6A1D0E52-7C33-4D8E-BF0A-3F5E2B9C1D77}."));
    }

    // The helper's exit code 3 is set by a timer in its event loop, and its line on stdout is
    // printed after the loop returns, so both show that neither error ended the loop. The lines
    // are looked up with contains, which leaves their order open.
    void errorsInTheEventLoopAreReportedOnStderrAndItGoesOn()
    {
        const HelperRun run = runHelper("handled");
        QCOMPARE(run.exitCode, 3);
        QCOMPARE(run.out, QStringLiteral("event loop went on\n"));
        QVERIFY2(run.errLines.contains("Starthelper: Port /dev/ttyS1 is busy."),
                 qPrintable(run.errLines.join('\n')));
        QVERIFY2(run.errLines.contains("Starthelper: Escaped from an event."),
                 qPrintable(run.errLines.join('\n')));
    }
};

// Written out in place of QTEST_MAIN, which would make a plain QApplication; the tests need a
// toolkit::Application as the one instance, alive for the whole run.
int main(int argc, char **argv)
{
    Application app(argc, argv);
    TestApplication test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_application.moc"
