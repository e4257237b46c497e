// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScriptMode.h"

#include "CommandLine.h"
#include "StopSignals.h"
#include "automation/ClassRegistry.h"
#include "automation/Error.h"
#include "script/ConsoleReport.h"
#include "script/JUnitReport.h"
#include "script/Parser.h"
#include "script/ReportFile.h"
#include "script/Runner.h"
#include "script/Shown.h"
#include "serial/control/Registration.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>

namespace {

// Carries a script run from start to exit code: prepare the signals, open the report file, read
// and parse the script, then run its steps on a control and write the report. Whatever can be
// refused without the port is checked first, so a bad script or report path sends nothing. Errors
// thrown as automation::Error are caught stage by stage, printed through say() and turned into an
// exit code, or passed over where the run can go on. The capture and the traffic object are set up
// before the control that uses them and outlive it.
constexpr int BadScript = 2;
constexpr int PortFailed = 3;
// A script larger than this is taken for a file named by mistake.
constexpr qint64 scriptSizeLimit = 1024 * 1024;

void say(const QString &text)
{
    const QByteArray bytes = QStringLiteral("serialtry: %1\n").arg(text).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

// The script's text; nothing, after saying why, when it cannot be read.
std::optional<QByteArray> readScript(const QString &path)
{
    QFile file;
    // QFile does not close a stream it was handed open, so stdin stays open when `file` goes.
    const bool opened = path == QLatin1String("-")
                            ? file.open(stdin, QIODevice::ReadOnly)
                            : (file.setFileName(path), file.open(QIODevice::ReadOnly));
    QByteArray text;
    // A pipe gives what it holds at a time: read on until its end, or past the limit.
    while (opened && text.size() <= scriptSizeLimit) {
        // Asks for one byte more than the limit, which tells a full script from one too large:
        // 1048576 bytes are accepted, while 1048577 end the loop and are refused below.
        const QByteArray part = file.read(scriptSizeLimit + 1 - text.size());
        if (part.isEmpty())
            break;
        text += part;
    }
    const QString shownPath =
        path == QLatin1String("-") ? QStringLiteral("the standard input") : script::shownText(path);
    // An empty read means either the end or a failure, and error() tells which. A script read in
    // part is thereby refused, not run.
    if (!opened || file.error() != QFileDevice::NoError) {
        say(QStringLiteral("cannot read the script %1: %2").arg(shownPath, file.errorString()));
        return std::nullopt;
    }
    if (text.size() > scriptSizeLimit) {
        say(QStringLiteral("cannot read the script %1: it is larger than %2 bytes")
                .arg(shownPath)
                .arg(scriptSizeLimit));
        return std::nullopt;
    }
    return text;
}

// `signal` counts just for Stopped, where it follows the shell's convention: SIGTERM, 15, gives
// 143 and SIGINT, 2, gives 130.
int exitCodeOf(script::Outcome outcome, int signal)
{
    switch (outcome) {
    case script::Outcome::Passed:
        return 0;
    case script::Outcome::Failed:
        return 1;
    case script::Outcome::LineFailed:
        return PortFailed;
    case script::Outcome::Stopped:
        return 128 + signal;
    }
    return 1;
}

} // namespace

int runScript(int &argc, char **argv, const commandline::Options &options)
{
    // A report into a pipe whose reader has gone fails as a write, not as the program's end.
    std::signal(SIGPIPE, SIG_IGN);
    // Comes before the application object because threads started later inherit the mask. A signal
    // arriving from now on stays pending until the descriptor is read.
    StopSignals::block();
    QCoreApplication application(argc, argv);
    // QCoreApplication does not take a window's options, so -platform beside --script is still in
    // argv here and ends the run with 2.
    if (const auto exitCode = commandline::rejectLeftOver(argc, argv))
        return *exitCode;
    // Made after the application object, whose event loop the notifier needs; a pointer lets it be
    // built inside the try and live on after it.
    std::unique_ptr<StopSignals> stopSignals;
    try {
        stopSignals = std::make_unique<StopSignals>();
    } catch (const automation::Error &error) {
        say(error.text());
        return 1;
    }

    const QString &path = options.scriptPath;
    script::JUnitReport junit(path == QLatin1String("-") ? QStringLiteral("stdin")
                                                         : QFileInfo(path).fileName());
    // Opened before the script is read, so a report path that fails ends the program before
    // anything is sent.
    std::optional<script::ReportFile> junitFile;
    try {
        if (!options.junitPath.isEmpty())
            junitFile.emplace(options.junitPath);
    } catch (const automation::Error &error) {
        say(error.text());
        return BadScript;
    }
    // Does nothing without --junit. A failed write is printed but does not change the exit code,
    // which tells of the script's run.
    const auto writeJUnit = [&] {
        try {
            if (junitFile)
                junitFile->write(junit.xml());
        } catch (const automation::Error &error) {
            say(error.text());
        }
    };

    const std::optional<QByteArray> text = readScript(path);
    // Returns without writing the report; one is written for a script that was read but refused,
    // and after a run.
    if (!text)
        return BadScript;
    // In a script a control byte can only be written as an escape: escapes are always read.
    exchange::MessageRules rules = options.messageRules;
    rules.escapes = true;
    const script::Parsed parsed = script::parseScript(*text, rules);
    if (!parsed.problems.isEmpty()) {
        const QString shownPath =
            path == QLatin1String("-") ? QStringLiteral("-") : script::shownText(path);
        for (const script::Problem &problem : parsed.problems)
            say(QStringLiteral("%1:%2: %3").arg(shownPath).arg(problem.line).arg(problem.reason));
        // Must come before writeJUnit(), which takes the XML from `junit` as it stands at that
        // moment.
        junit.refused(parsed.problems);
        writeJUnit();
        return BadScript;
    }

    serial::Capture capture;
    QObject::connect(&capture, &serial::Capture::failed,
                     [](const QString &text) { say(script::shownMessage(text)); });
    QObject::connect(&capture, &serial::Capture::noticed,
                     [](const QString &text) { say(script::shownMessage(text)); });
    serial::Traffic traffic;
    // The class must be registered before create() below can make a control from its id.
    serial::registerCommControl(automation::ClassRegistry::instance(), capture, &traffic,
                                options.reconnect);
    if (!options.capturePath.isEmpty()) {
        // As in the window: a capture that cannot start is said, and the run goes on.
        try {
            capture.start(options.capturePath);
        } catch (const automation::Error &error) {
            say(script::shownMessage(error.text()));
        }
    }

    // Stays at this value if making the control or running the steps throws, so such an error ends
    // with 3.
    script::Outcome outcome = script::Outcome::LineFailed;
    int stoppedBy = 0;
    try {
        // Lives inside the try block, so the control is gone before capture.stop() and what it
        // records on closing can still reach the capture.
        const std::unique_ptr<automation::Control> control =
            automation::ClassRegistry::instance().create(serial::commControlClassId);
        control->initNew();
        script::ConsoleReport console(stdout, stderr);
        script::Runner runner(*control, traffic, {&console, &junit}, {rules, options.reconnect});
        // The number is stored before the runner is told to stop, since exitCodeOf() needs it once
        // run() returns.
        stopSignals->onSignal([&](int signal) {
            stoppedBy = signal;
            runner.stop();
        });
        outcome = runner.run(parsed.steps);
        // The handler refers to `runner`, which ends with this block.
        stopSignals->onSignal({});
    } catch (const automation::Error &error) {
        say(script::shownMessage(error.text()));
    }
    // What the capture still has to say comes now, before the program ends.
    capture.stop();
    // Messages posted to the capture need an event loop to arrive, and none runs any more, so they
    // are delivered by hand.
    QCoreApplication::sendPostedEvents(&capture);
    writeJUnit();
    return exitCodeOf(outcome, stoppedBy);
}
