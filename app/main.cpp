// SPDX-License-Identifier: GPL-3.0-or-later
#include "CommandLine.h"
#include "SessionCapture.h"
#include "Unit1_1.h"
#include "serial/Registration.h"
#include "toolkit/Application.h"
#include "toolkit/LogMenu.h"

#include <QApplication>
#include <QIcon>

#include <exception>
#include <memory>

int main(int argc, char *argv[])
{
    commandline::Choices choices;
    if (const auto exitCode = commandline::handle(argc, argv, &choices))
        return *exitCode;
    toolkit::Application application(argc, argv);
    if (const auto exitCode = commandline::rejectLeftOver(argc, argv))
        return *exitCode;
    if (const auto exitCode = application.reportMissingDisplay())
        return *exitCode;
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/serialtry.png")));
    // Before the window, so that the port's close record goes out with the rest at exit.
    serial::Capture capture;
    serial::registerCommControl(automation::ClassRegistry::instance(), capture, choices.reconnect);
    SessionCapture captureSwitch(capture);
    if (!choices.capturePath.isEmpty())
        captureSwitch.startLater(choices.capturePath);

    // Declared after the application object, so the window and its port go first at exit.
    std::unique_ptr<TForm1> mainWindow;
    try {
        mainWindow = std::make_unique<TForm1>();
    } catch (...) {
        return toolkit::Application::reportFatal(std::current_exception());
    }
    Form1 = mainWindow.get();
    new toolkit::LogMenu(Form1->Memo1, &captureSwitch);
    Form1->show();
    const int exitCode = application.exec();
    Form1 = nullptr;
    return exitCode;
}
