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

// Who has a device: the process named in its lock file while that process runs, the processes
// that hold flock(2) on it (/proc/locks, which every user may read), and every process whose
// open files this user may read in /proc (all of them for root, else only the user's own). A
// lock file naming a process that has ended is `staleLock`.
struct DeviceUse {
    QList<DeviceHolder> holders;
    QString staleLock;    // the lock file, as the system names it
    qint64 stalePid = 0;  // the process it names
    QString namelessLock; // a lock file that names no process, as the system names it
    bool isEmpty() const
    {
        return holders.isEmpty() && staleLock.isEmpty() && namelessLock.isEmpty();
    }
    // "minicom (PID 4242)", several joined with "and".
    QString holderText() const;
};

// The lock file QSerialPort and other programs take for the device node `node`
// ("/dev/ttyUSB0" or "/dev/pts/3"), as the system names it: "/run/lock/LCK..ttyUSB0".
QString lockFileFor(const QString &node);

// A device's lock file as another program left it.
struct DeviceLock {
    QString path;   // as found below the files' root
    qint64 pid = 0; // the process it names; 0 when it names none
};

// Where other programs look for the lock files of the device node `node` (as the system names
// it): in /run/lock and in /var/lock, where that is not the same folder; below the files' root.
QStringList lockFilesFor(const QString &node, const SystemFiles &files = {});

// The lock files in /run/lock and /var/lock (one folder, where one leads to the other) that
// name the device node `node` (as the system names it), each read in whichever form its writer
// used: the UUCP text form ("%10d\n", as lockdev-based tools write it), minicom's
// ("%10d minicom user\n"), QLockFile's (the process id, then the program and the host on lines
// of their own) and the old binary form (the process id as four bytes). Only those that exist.
QList<DeviceLock> deviceLocks(const QString &node, const SystemFiles &files = {});

// Whether process `pid` runs (also when it is another user's).
bool isRunning(qint64 pid);

// The processes holding flock(2) on the file `path` (a device node), from /proc/locks.
QList<qint64> flockHolders(const QString &path);

// Who has the device node `node` (a path below files.root, links resolved by the caller).
DeviceUse deviceUse(const QString &node, const SystemFiles &files = {});

// The name of process `pid` ("" when it has ended).
QString processName(qint64 pid);
// The processes by that name (what /proc/PID/comm says, which every user may read).
QList<qint64> processesNamed(const QString &name);

} // namespace serial
