// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The guest's end of the line to the host that drives the far end of /dev/ttyS1
// (serialtry-kernel-host): one request, one answer, each a line of text on /dev/ttyS2. The
// event loop runs while an answer is on its way.
class HostLink {
public:
    static constexpr const char *devicePath = "/dev/ttyS2";

    HostLink();
    ~HostLink();
    HostLink(const HostLink &) = delete;
    HostLink &operator=(const HostLink &) = delete;

    bool isValid() const { return m_fd >= 0; }
    // What went wrong with the last request, or with opening the link.
    const QString &error() const { return m_error; }

    // The far end's CTS, DSR, CD and RI become exactly `lines` (TIOCM_* bits), at once.
    bool setLines(int lines);
    // The same, and returns once the emulated UART has the new lines: while the guest has
    // modem-status interrupts on, their change has then been raised as one.
    bool setLinesSampled(int lines);
    // setLines() without waiting for the answer, for a thread that lets nothing else run
    // meanwhile (the answer is read by a kernel worker); answered() takes the answers later.
    bool setLinesUnanswered(int lines);
    // Whether every request made without waiting was answered "ok".
    bool answered();
    // DTR and RTS as this side set them.
    int outputLines();
    // The next `count` bytes that this side sent on /dev/ttyS1, as the far end read them.
    QByteArray read(int count);
    // The far end sends `bytes` on /dev/ttyS1.
    bool write(const QByteArray &bytes);
    // The device QEMU's command line names `id` (the USB serial adapter) is taken out, as an
    // adapter pulled from its socket; returns once QEMU has removed it.
    bool unplug(const QByteArray &id);
    // And put in again, as on the command line: in the same socket.
    bool plug(const QByteArray &id);

private:
    QByteArray request(const QByteArray &line);
    bool send(const QByteArray &line);
    QByteArray answer(const QByteArray &line);

    int m_fd = -1;
    QByteArray m_pending;
    QList<QByteArray> m_unanswered; // requests sent without waiting for their answers
    QString m_error;
};
