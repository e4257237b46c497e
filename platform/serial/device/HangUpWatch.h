// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

class QSocketNotifier;

namespace serial {

// Watches an open device for its hang-up (an adapter unplugged, the far end of a
// pseudo-terminal closed) apart from reading it: QSerialPort stops reading once its read
// buffer is full, and would then never see the hang-up that ends the line.
//
// The descriptor is registered with epoll for room to write, edge-triggered, and the epoll
// descriptor watched for reading: the kernel's hang-up wakes every waiter for room to write,
// while data arriving wakes only readers, so the watch costs nothing while bytes come in. Each
// wake-up asks the device whether it is hung up.
class HangUpWatch : public QObject {
    Q_OBJECT

public:
    // Watches `fd`, which stays the caller's and must outlive the watch. Without an epoll
    // descriptor to be had the watch stays idle, and the line relies on QSerialPort's reading
    // and the modem-line watch to see the hang-up.
    explicit HangUpWatch(int fd, QObject *parent = nullptr);
    ~HangUpWatch() override;
    HangUpWatch(const HangUpWatch &) = delete;
    HangUpWatch &operator=(const HangUpWatch &) = delete;

signals:
    // Raised once.
    void hungUp();

private:
    void onReadable();

    int m_fd;
    int m_epoll = -1;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace serial
