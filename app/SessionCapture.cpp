// SPDX-License-Identifier: GPL-3.0-or-later
#include "SessionCapture.h"

#include "automation/Error.h"
#include "serial/control/Registration.h"
#include "toolkit/Application.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <exception>

SessionCapture::SessionCapture(serial::Capture &capture, QObject *parent)
    : QObject(parent), m_capture(capture)
{
    connect(&m_capture, &serial::Capture::failed, this, &SessionCapture::report);
    connect(&m_capture, &serial::Capture::noticed, this, &SessionCapture::note);
}

SessionCapture::~SessionCapture()
{
    // The program is ending and its window is gone: what the capture still has to say
    // (records it had to give up, a failure on the way) goes to stderr alone, and is taken
    // here, since the event loop that would have delivered it has stopped.
    m_ending = true;
    m_capture.stop();
    QCoreApplication::sendPostedEvents(&m_capture);
}

bool SessionCapture::capturing() const
{
    return m_capture.isRunning();
}

void SessionCapture::startCapture(const QString &path)
{
    m_capture.start(path);
}

void SessionCapture::stopCapture()
{
    m_capture.stop();
}

void SessionCapture::startLater(const QString &path)
{
    try {
        m_capture.start(path);
    } catch (const automation::Error &e) {
        QTimer::singleShot(0, this, [this, text = e.text()] { report(text); });
    }
}

void SessionCapture::report(const QString &text)
{
    if (m_ending) {
        note(text);
        return;
    }
    toolkit::Application::handleException(std::make_exception_ptr(automation::Error(text)));
}

void SessionCapture::note(const QString &text)
{
    const toolkit::Application *application = toolkit::Application::instance();
    QString line = (application ? application->title() : QStringLiteral("serialtry")) +
                   QLatin1String(": ") + toolkit::Application::reportText(text);
    // One line, whatever the file's name holds.
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    line.replace(QLatin1Char('\r'), QLatin1Char(' '));
    const QByteArray bytes = line.toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}
