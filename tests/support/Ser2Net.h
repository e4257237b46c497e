// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A real ser2net serving one device on 127.0.0.1, for the tests of network lines. It runs in
// the foreground with a configuration of its own in a temporary folder, on a port that was
// free when it started; the destructor, kill() and stop() end it by its process id.
//
// ser2net opens the device only when a client connects, with the line settings given here as
// its defaults, and closes it again when the client goes.
class Ser2Net {
public:
    enum class Protocol {
        Rfc2217, // telnet with RFC 2217: the client sets the line
        RawTcp,  // bytes as they are: the line keeps the defaults
    };

    // `defaults` in ser2net's own form: speed, parity letter, data bits, stop bits
    // ("115200e71"). `preload` goes into ser2net's LD_PRELOAD.
    explicit Ser2Net(QString device, Protocol protocol = Protocol::Rfc2217,
                     QString defaults = QStringLiteral("115200e71"), QByteArray preload = {});
    ~Ser2Net();
    Ser2Net(const Ser2Net &) = delete;
    Ser2Net &operator=(const Ser2Net &) = delete;

    // Starts ser2net and waits until it listens (on the port it had before, after kill()).
    // On failure, errorString() says why, ser2net missing included.
    bool start();
    // Ends ser2net at once (SIGKILL): its connections drop without a goodbye.
    void kill();
    // Ends ser2net with SIGTERM and waits for it.
    void stop();

    // The address it listens on: 127.0.0.1 unless set before start() ("::1" for IPv6).
    void setHost(const QString &host) { m_host = host; }
    // A connection option of ser2net's configuration ("chardelay", "false"), before start().
    void setOption(const QString &name, const QString &value)
    {
        m_options += QStringLiteral("        %1: %2\n").arg(name, value);
    }

    bool isRunning() const;
    qint64 processId() const;
    quint16 port() const { return m_port; }
    // "rfc2217://127.0.0.1:PORT" or "tcp://127.0.0.1:PORT"; "rfc2217://[::1]:PORT" on IPv6.
    QString url() const;
    const QString &errorString() const { return m_error; }
    // What ser2net printed so far.
    QByteArray output();

private:
    bool listening() const;
    QString configuration() const;

    QString m_device;
    Protocol m_protocol;
    QString m_defaults;
    QString m_host = QStringLiteral("127.0.0.1");
    QString m_options;
    QByteArray m_preload;
    QTemporaryDir m_folder;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
    QByteArray m_output;
};
