// SPDX-License-Identifier: GPL-3.0-or-later
#include "SessionCapture.h"

#include "automation/Error.h"
#include "serial/control/Registration.h"
#include "toolkit/Application.h"

#include <QCoreApplication>
#include <QTimer>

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
    toolkit::Application::reportOnStderr(text);
}
