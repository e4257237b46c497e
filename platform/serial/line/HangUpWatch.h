// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

class QSocketNotifier;

namespace serial {

// Watches an open descriptor for the end of its line apart from reading it: QSerialPort, and
// QTcpSocket with a read buffer of limited size, stop reading once their buffer is full, and
// would then never see the hang-up (an adapter unplugged, the far end of a pseudo-terminal
// closed) or the server's goodbye that ends the line.
//
// The descriptor is registered with epoll, edge-triggered, for what its end wakes and arriving
// data does not: a terminal for room to write (its hang-up wakes every waiter for room to
// write, while data arriving wakes only readers), a socket for the peer's shutdown. The epoll
// descriptor is watched for reading, so the watch costs nothing while bytes come in; each
// wake-up asks the descriptor whether its line has ended.
class HangUpWatch : public QObject {
    Q_OBJECT

public:
    enum class Kind { Terminal, Socket };

    // Watches `fd`, which stays the caller's and must outlive the watch. Without an epoll
    // descriptor to be had the watch stays idle, and the line relies on reading (and on a
    // device's modem-line watch) to see the end.
    HangUpWatch(int fd, Kind kind, QObject *parent = nullptr);
    ~HangUpWatch() override;
    HangUpWatch(const HangUpWatch &) = delete;
    HangUpWatch &operator=(const HangUpWatch &) = delete;

signals:
    // Raised once.
    void hungUp();

private:
    void onReadable();

    int m_fd;
    short m_ended; // what poll() reports once the line has ended
    int m_epoll = -1;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace serial
