// SPDX-License-Identifier: GPL-3.0-or-later
#include "CommandLine.h"
#include "Unit1_1.h"
#include "serial/Registration.h"
#include "toolkit/Application.h"

#include <QApplication>
#include <QIcon>

#include <exception>
#include <memory>

int main(int argc, char *argv[])
{
    if (const auto exitCode = commandline::handle(argc, argv))
        return *exitCode;
    toolkit::Application application(argc, argv);
    if (const auto exitCode = commandline::rejectLeftOver(argc, argv))
        return *exitCode;
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/serialtry.png")));
    serial::registerCommControl();

    // Declared after the application object, so the window and its port go first at exit.
    std::unique_ptr<TForm1> mainWindow;
    try {
        mainWindow = std::make_unique<TForm1>();
    } catch (...) {
        return toolkit::Application::reportFatal(std::current_exception());
    }
    Form1 = mainWindow.get();
    Form1->show();
    const int exitCode = application.exec();
    Form1 = nullptr;
    return exitCode;
}
