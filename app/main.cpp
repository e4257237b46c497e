// SPDX-License-Identifier: GPL-3.0-or-later
#include "CommandLine.h"
#include "ScriptMode.h"
#include "SessionCapture.h"
#include "Unit1_1.h"
#include "WindowTraffic.h"
#include "serial/control/Registration.h"
#include "toolkit/Application.h"
#include "toolkit/LogMenu.h"

#include <QApplication>
#include <QIcon>

#include <exception>
#include <memory>

int main(int argc, char *argv[])
{
    // What the program and Qt log on stderr, with the time and where it comes from in front:
    // "2026-12-16T13:20:01.123 serialtry.serial: COM2 (/dev/ttyUSB0) went away; ...".
    qSetMessagePattern(QStringLiteral("%{time yyyy-MM-dd'T'HH:mm:ss.zzz} "
                                      "%{if-category}%{category}: %{endif}%{message}"));
    commandline::Options options;
    if (const auto exitCode = commandline::handle(argc, argv, options))
        return *exitCode;
    if (!options.scriptPath.isEmpty())
        return runScript(argc, argv, options);
    toolkit::Application application(argc, argv, options.display);
    if (const auto exitCode = commandline::rejectLeftOver(argc, argv))
        return *exitCode;
    if (const auto exitCode = application.reportMissingDisplay())
        return *exitCode;
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/serialtry.png")));
    // Before the window, so that the port's close record goes out with the rest at exit.
    serial::Capture capture;
    serial::Traffic traffic;
    serial::registerCommControl(automation::ClassRegistry::instance(), capture, &traffic,
                                options.reconnect);
    SessionCapture captureSwitch(capture);
    if (!options.capturePath.isEmpty())
        captureSwitch.startLater(options.capturePath);

    // Declared after the application object, so the window and its port go first at exit.
    std::unique_ptr<TForm1> mainWindow;
    try {
        mainWindow = std::make_unique<TForm1>();
    } catch (...) {
        return toolkit::Application::reportFatal(std::current_exception());
    }
    Form1 = mainWindow.get();
    WindowTraffic shown(traffic, *Form1);
    Form1->setMessageRules(options.messageRules);
    Form1->Memo1->setTimesShown(options.times);
    shown.setHexShown(options.hex);
    auto *menu = new toolkit::LogMenu(Form1->Memo1, &captureSwitch);
    menu->addSwitch(
        QStringLiteral("Show Bytes as Hex"), [&shown] { return shown.hexShown(); },
        [&shown](bool on) { shown.setHexShown(on); });
    Form1->show();
    const int exitCode = application.exec();
    Form1 = nullptr;
    return exitCode;
}
