// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "PtyPair.h"
#include "ScopedEnv.h"
#include "Ser2Net.h"

#include <optional>

// A line on another machine for the control's tests: a pseudo-terminal whose slave a real
// ser2net serves on the loopback address, and COM2 naming that server while the fixture
// lives. The test holds the master end, the far end of the line.
class RemoteLine {
public:
    explicit RemoteLine(Ser2Net::Protocol protocol = Ser2Net::Protocol::Rfc2217,
                        const QString &defaults = QStringLiteral("115200e71"),
                        const QByteArray &preload = {},
                        const QString &host = QStringLiteral("127.0.0.1"))
        : m_server(m_pty.slavePath(), protocol, defaults, preload)
    {
        m_server.setHost(host);
    }

    // Starts ser2net and points COM2 at it. False, with errorString(), when that fails.
    bool start()
    {
        if (!m_pty.isValid()) {
            m_error = QStringLiteral("no pseudo-terminal pair for ser2net to serve");
            return false;
        }
        if (!m_server.start()) {
            m_error = m_server.errorString();
            return false;
        }
        m_com2.emplace("COM2", m_server.url().toUtf8());
        return true;
    }

    PtyPair &far() { return m_pty; }
    Ser2Net &server() { return m_server; }
    QString url() const { return m_server.url(); }
    const QString &errorString() const { return m_error; }

private:
    // A port number no test maps otherwise: COM9 names the slave, which nobody but ser2net
    // opens.
    PtyPair m_pty{9};
    Ser2Net m_server;
    std::optional<ScopedEnv> m_com2;
    QString m_error;
};
