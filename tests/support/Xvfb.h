// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QProcess>
#include <QSize>
#include <QString>

// A private X server for a test or a benchmark, on the first free display, for as long as this
// lives. It keeps running when its last client leaves (-noreset): a server that resets then
// closes the connection of a client that comes just as it does. The kernel ends it when this
// process ends without the chance to (a measurement that fails exits at once).
class Xvfb {
public:
    explicit Xvfb(QSize screen = {1280, 1024});
    ~Xvfb();
    Xvfb(const Xvfb &) = delete;
    Xvfb &operator=(const Xvfb &) = delete;

    // ":N" once it accepts connections; "" when it did not start, and error() says why.
    const QString &display() const { return m_display; }
    const QString &error() const { return m_error; }

private:
    bool accepting() const;

    QProcess m_process;
    QString m_display;
    QString m_error;
};
