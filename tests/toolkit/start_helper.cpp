// SPDX-License-Identifier: GPL-3.0-or-later
// A program for tst_application to run: it fails at start-up (a control of an unregistered
// class on its window) or reports errors from its event loop and goes on, as asked on its
// command line, so that the test can read what it writes to stderr.
#include "toolkit/Application.h"
#include "toolkit/OleControl.h"

#include "automation/Error.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace {

class Host : public toolkit::OleControl {
public:
    using OleControl::OleControl;

protected:
    void onControlEvent(automation::DispId) override {}
};

// Throws out of an ordinary event handler, where no bound handler's guard is in the way.
class Thrower : public QObject {
protected:
    void customEvent(QEvent *) override { throw std::runtime_error("Escaped from an event"); }
};

} // namespace

int main(int argc, char **argv)
{
    toolkit::Application app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const QString mode = args.value(1);

    if (mode == "unregistered") {
        std::unique_ptr<QWidget> window;
        try {
            window = std::make_unique<QWidget>();
            new Host(QUuid("{6a1d0e52-7c33-4d8e-bf0a-3f5e2b9c1d77}"), window.get());
        } catch (...) {
            return toolkit::Application::reportFatal(std::current_exception());
        }
        return 0;
    }

    if (mode == "handled") {
        Thrower thrower;
        QTimer::singleShot(0, [] {
            toolkit::Application::handleException(std::make_exception_ptr(
                automation::Error(QStringLiteral("Port /dev/ttyS1 is busy"))));
        });
        QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
        QTimer::singleShot(0, [] { QCoreApplication::exit(3); });
        const int code = app.exec();
        std::printf("event loop went on\n");
        return code;
    }

    std::fprintf(stderr, "usage: %s unregistered|handled\n", argv[0]);
    return 2;
}
