// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>

// Drives the windows of an X display as a user does, with xdotool: finds a program's window,
// clicks, types. The main window's controls are clicked where its stored layout (Unit1_1.ui,
// built in) places them, so that a control moved there is followed here, and a name that is not
// there throws std::runtime_error.
class XDriver {
public:
    explicit XDriver(QString display) : m_display(std::move(display)) {}

    // Runs xdotool with `arguments` and waits for it; false when it failed or took over a
    // minute. `output` gets what it printed, trimmed.
    bool run(const QStringList &arguments, QString *output = nullptr) const;
    // Starts xdotool with `arguments` and returns at once, for a caller whose event loop must
    // answer meanwhile (a clipboard it owns, a click on its own window).
    void start(QProcess &xdotool, const QStringList &arguments) const;

    // The id of a shown window of process `pid` whose name matches the regular expression
    // `name`, waiting up to a minute for it to show; 0 when none did.
    unsigned long window(qint64 pid, const QString &name) const;

    // Where the stored layout places the main window's control `name`, in the window.
    static QRect placeOf(const QString &name);
    // The arguments that move the pointer to `at` in `window` and click there.
    static QStringList clickArguments(unsigned long window, QPoint at);
    // The same for the middle of the main window's control `name`.
    static QStringList clickArguments(unsigned long window, const QString &name)
    {
        return clickArguments(window, placeOf(name).center());
    }
    bool click(unsigned long window, const QString &name) const
    {
        return run(clickArguments(window, name));
    }
    // Types `text` into the main window's entry box in place of what it held, and clicks
    // "send msg".
    bool sendText(unsigned long window, const QString &text) const;

private:
    QProcessEnvironment environment() const;

    QString m_display;
};
