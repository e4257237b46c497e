// SPDX-License-Identifier: GPL-3.0-or-later
#include "SessionCapture.h"

#include "automation/Error.h"
#include "serial/Capture.h"
#include "toolkit/Application.h"

#include <QTimer>

#include <exception>

SessionCapture::SessionCapture(QObject *parent)
    : QObject(parent), m_capture(serial::Capture::session())
{
    connect(&m_capture, &serial::Capture::failed, this, &SessionCapture::report);
}

SessionCapture::~SessionCapture()
{
    m_capture.stop();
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
    toolkit::Application::handleException(std::make_exception_ptr(automation::Error(text)));
}
