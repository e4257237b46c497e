// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "SystemFiles.h"

#include <QList>
#include <QString>

namespace serial {

// A process that has a device, by its process id and its name as /proc gives it.
struct DeviceHolder {
    qint64 pid = 0;
    QString name;
};

// Who has a device: the process named in its lock file while that process runs, and every
// process whose open files this user may read in /proc (all of them for root, else only the
// user's own). A lock file naming a process that has ended is `staleLock`.
struct DeviceUse {
    QList<DeviceHolder> holders;
    QString staleLock;   // the lock file, as the system names it
    qint64 stalePid = 0; // the process it names
    bool isEmpty() const { return holders.isEmpty() && staleLock.isEmpty(); }
    // "minicom (PID 4242)", several joined with "and".
    QString holderText() const;
};

// The lock file QSerialPort and other programs take for the device node `node`
// ("/dev/ttyUSB0" or "/dev/pts/3"), as the system names it: "/run/lock/LCK..ttyUSB0".
QString lockFileFor(const QString &node);

// Who has the device node `node` (a path below files.root, links resolved by the caller).
DeviceUse deviceUse(const QString &node, const SystemFiles &files = {});

// The name of process `pid` ("" when it has ended).
QString processName(qint64 pid);
// The processes by that name (what /proc/PID/comm says, which every user may read).
QList<qint64> processesNamed(const QString &name);

} // namespace serial
