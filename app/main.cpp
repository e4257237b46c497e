// SPDX-License-Identifier: GPL-3.0-or-later
#include "CommandLine.h"
#include "Unit1_1.h"
#include "toolkit/Application.h"

#ifndef SERIALTRY_WITHOUT_BUILTIN_CONTROLS
#include "serial/Registration.h"
#endif

#include <QApplication>
#include <QIcon>

#include <exception>
#include <memory>

int main(int argc, char *argv[])
{
    if (const auto exitCode = commandline::handle(argc, argv))
        return *exitCode;
    toolkit::Application application(argc, argv);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/serialtry.png")));
#ifndef SERIALTRY_WITHOUT_BUILTIN_CONTROLS
    serial::registerCommControl();
#endif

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
