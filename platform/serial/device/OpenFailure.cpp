// SPDX-License-Identifier: GPL-3.0-or-later
#include "OpenFailure.h"

#include "serial/CommConstants.h"
#include "serial/ports/DeviceFacts.h"
#include "serial/ports/DeviceHolders.h"
#include "serial/ports/SerialDevices.h"

#include <QFile>
#include <QFileInfo>

#include <acl/libacl.h>
#include <sys/acl.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace serial {

namespace {

// Looks the user up in the system's user database. A uid without an entry there comes back as its
// number, so a message always has something to show.
QString userName(uid_t uid)
{
    // getpwuid() returns a pointer to storage that a later lookup may overwrite, so the name is
    // copied into a QString at once.
    const passwd *entry = getpwuid(uid);
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString::number(uid);
}

// The counterpart of userName() for groups: a gid without an entry comes back as its number.
QString groupName(gid_t gid)
{
    const group *entry = getgrgid(gid);
    return entry ? QString::fromLocal8Bit(entry->gr_name) : QString::number(gid);
}

// The access bits as ls shows them: "crw-rw----".
QString modeText(mode_t mode)
{
    // A serial device is normally a character device, "c"; a regular file shows "-" as in ls, and
    // everything else "?".
    QString text = S_ISCHR(mode)   ? QStringLiteral("c")
                   : S_ISREG(mode) ? QStringLiteral("-")
                                   : QStringLiteral("?");
    const char letters[] = "rwxrwxrwx";
    // 0400 is the owner's read bit, and each shift moves one place to the right in "rwxrwxrwx".
    // Mode 0660 sets bits 0, 1, 3 and 4, which gives "rw-rw----". Set-id and sticky bits are not
    // shown.
    for (int bit = 0; bit < 9; ++bit)
        text += (mode & (0400 >> bit)) ? QLatin1Char(letters[bit]) : QLatin1Char('-');
    return text;
}

// Asks about the groups this process holds now, which were handed down when the login began.
// inGroupDatabase() asks what a new login would get, and permissionReason() compares the two.
bool inThisLogin(gid_t gid)
{
    // The effective group is compared separately, because getgroups() need not include it in its
    // list.
    if (getegid() == gid)
        return true;
    // With a size of 0, getgroups() only returns how many groups there are; a failure returns -1,
    // which qMax() turns into an empty vector.
    const int count = getgroups(0, nullptr);
    std::vector<gid_t> groups(static_cast<size_t>(qMax(count, 0)));
    if (count > 0 && getgroups(count, groups.data()) == count)
        return std::find(groups.begin(), groups.end(), gid) != groups.end();
    return false;
}

// Whether the group database (/etc/group, or what the system's name service adds) puts the
// user in the group, as the next login will.
bool inGroupDatabase(uid_t uid, gid_t gid)
{
    const passwd *entry = getpwuid(uid);
    if (!entry)
        return false;
    // The name and the primary group are copied out of the entry, since getgrouplist() may do
    // lookups of its own that overwrite it.
    const QByteArray name(entry->pw_name);
    const gid_t primary = entry->pw_gid;
    if (primary == gid)
        return true;
    // 64 is only a first guess. When the user has more groups, getgrouplist() returns -1 and sets
    // count to the number needed, so the second call gets a vector of that size.
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    if (getgrouplist(name.constData(), primary, groups.data(), &count) < 0) {
        groups.resize(size_t(count));
        if (getgrouplist(name.constData(), primary, groups.data(), &count) < 0)
            return false;
    }
    // The search ends at count, not at the end of the vector: with 5 groups found, the other 59
    // elements are still 0 and would wrongly match group 0.
    return std::find(groups.begin(), groups.begin() + count, gid) != groups.begin() + count;
}

// The users and groups an ACL of the device names, each allowed to read and write it.
QStringList aclGrants(const QByteArray &path)
{
    QStringList named;
    // Null, for example on a file system without ACLs, is treated as an ACL that names nobody.
    acl_t acl = acl_get_file(path.constData(), ACL_TYPE_ACCESS);
    if (!acl)
        return named;
    acl_entry_t entry;
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1;
         which = ACL_NEXT_ENTRY) {
        acl_tag_t tag;
        acl_permset_t permissions;
        if (acl_get_tag_type(entry, &tag) != 0 || acl_get_permset(entry, &permissions) != 0)
            continue;
        // Opening the port needs both reading and writing, so an entry granting just one of them
        // is left out.
        if (acl_get_perm(permissions, ACL_READ) != 1 || acl_get_perm(permissions, ACL_WRITE) != 1)
            continue;
        // Only entries for a named user or group have a qualifier; for the owner, the owning
        // group, the mask and others it is null. It is an allocated copy that has to be freed with
        // acl_free(), apart from the ACL itself.
        void *qualifier = acl_get_qualifier(entry);
        if (tag == ACL_USER && qualifier)
            named << QStringLiteral("user ") + userName(*static_cast<uid_t *>(qualifier));
        else if (tag == ACL_GROUP && qualifier)
            named << QStringLiteral("group ") + groupName(*static_cast<gid_t *>(qualifier));
        acl_free(qualifier);
    }
    acl_free(acl);
    return named;
}

// Makes a list for a sentence: "a", "a and b", "a, b and c". An empty list gives an empty string.
QString joined(const QStringList &names)
{
    if (names.size() < 2)
        return names.value(0);
    return names.first(names.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") +
           names.back();
}

// Picks the explanation by going from what no group membership would solve to what joining the
// group would solve, then adds what an ACL grants.
QString permissionReason(const QByteArray &path)
{
    struct stat node {};
    if (stat(path.constData(), &node) != 0)
        return QStringLiteral("permission denied: a folder on the way to the device is closed to "
                              "this user");
    // The effective user is the one the kernel checks when the device is opened.
    const uid_t uid = geteuid();
    const QString user = userName(uid);
    const QString group = groupName(node.st_gid);
    const QString facts =
        QStringLiteral("owner %1, group %2, mode %3")
            .arg(printable(userName(node.st_uid)), printable(group), modeText(node.st_mode));
    QString reason;
    // Joining the group helps only if the group may both read and write. Mode 0640 fails that
    // test, and group 0 is root's own, so neither case leads to advice to join.
    if ((node.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP) || node.st_gid == 0) {
        reason =
            QStringLiteral("permission denied: only its owner may use the device (%1)").arg(facts);
    } else if (inThisLogin(node.st_gid)) {
        reason = QStringLiteral("permission denied, though user %1 is in the device's group "
                                "(%2)")
                     .arg(printable(user), facts);
    } else if (inGroupDatabase(uid, node.st_gid)) {
        // The database lists the user but the running process lacks the group, so a new login is
        // enough and usermod is not suggested.
        reason = QStringLiteral("permission denied: the device belongs to the group '%1', which "
                                "user %2 joined after this login began (%3); log out and in "
                                "again, and `id` then lists %1")
                     .arg(printable(group), printable(user), facts);
    } else {
        reason = QStringLiteral("permission denied: the device belongs to the group '%1', and "
                                "user %2 is not in it (%3); join it with `sudo usermod -aG %1 "
                                "%2`, then log out and in again")
                     .arg(printable(group), printable(user), facts);
    }
    // Added to whichever reason was chosen, because an ACL can give access to others that the
    // owner, group and mode do not show.
    if (const QStringList granted = aclGrants(path); !granted.isEmpty())
        reason += QStringLiteral("; an ACL lets %1 use it (as a desktop grants a device to the "
                                 "user at its seat)")
                      .arg(printable(joined(granted)));
    return reason;
}

// How to keep ModemManager away from the device for good: a udev rule that marks it as no
// modem, matched on the adapter's USB ids where it has them.
QString modemManagerRule(const QString &devicePath, const SystemFiles &files)
{
    const QString node = files.shown(devicePath);
    // KERNEL in a udev rule matches the name without "/dev/", so the 5 characters of that prefix
    // are cut: "/dev/ttyUSB0" becomes "ttyUSB0".
    const QString name = node.startsWith(QLatin1String("/dev/")) ? node.sliced(5) : node;
    QString match = QStringLiteral("KERNEL==\"%1\"").arg(printable(name));
    QString reload = QStringLiteral("`sudo udevadm trigger`");
    const std::optional<DeviceFacts> device = deviceFacts(QFileInfo(node).fileName(), files);
    // The USB ids are used only if the facts found belong to this very node. Unlike the kernel
    // name, they still match when the adapter comes back under another number.
    if (device && device->node == node && device->onUsb()) {
        match = QStringLiteral("ATTRS{idVendor}==\"%1\", ATTRS{idProduct}==\"%2\"")
                    .arg(printable(device->vendorId), printable(device->productId));
        reload = QStringLiteral("plug the adapter in again");
    }
    return QStringLiteral("To keep ModemManager away from the device, put the line\n"
                          "    %1, ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n"
                          "in /etc/udev/rules.d/70-serialtry.rules, run `sudo udevadm control "
                          "--reload` and %2")
        .arg(match, reload);
}

QString missingReason(const SystemFiles &files)
{
    // The names of the adapters that are present help the user spot a wrong or changed path.
    const QStringList present = serialNamesById(files);
    if (present.isEmpty())
        return QStringLiteral("the device does not exist, and /dev/serial/by-id shows no USB "
                              "serial adapter plugged in");
    return QStringLiteral("the device does not exist; plugged in: %1")
        .arg(printable(present.join(QStringLiteral(", "))));
}

} // namespace

// Goes from the most certain finding to the least: holders that can be named, a lock file of an
// ended process, a lock file without a process, and last a holder this user cannot see.
QString inUseReason(const QString &devicePath, const SystemFiles &files)
{
    static const QString modemManager = QStringLiteral("ModemManager");
    const DeviceUse use = deviceUse(devicePath, files);
    if (!use.holders.isEmpty()) {
        QString reason = QStringLiteral("the device is in use by %1").arg(use.holderText());
        const bool probing = std::any_of(use.holders.begin(), use.holders.end(),
                                         [](const auto &h) { return h.name == modemManager; });
        if (probing)
            reason +=
                QStringLiteral(", which looks for a modem on each new serial device for a "
                               "few seconds after it appears: open the port again shortly. ") +
                modemManagerRule(devicePath, files);
        return reason;
    }
    if (!use.staleLock.isEmpty())
        return QStringLiteral("the device's lock file %1 names process %2, which has ended, and "
                              "this user may not remove it: sudo rm %1")
            .arg(use.staleLock)
            .arg(use.stalePid);
    if (!use.namelessLock.isEmpty())
        return QStringLiteral("the device's lock file %1 names no process; it counts as left "
                              "behind %2 s after it was last written")
            .arg(use.namelessLock)
            .arg(namelessLockAge.count());
    QString reason = QStringLiteral("the device is in use by a program this user cannot see "
                                    "(`sudo fuser -v %1` names it)")
                         .arg(printable(files.shown(devicePath)));
    // Here ModemManager is only known to be running, not to hold this device, so it is added as a
    // hint after the general reason.
    if (const QList<qint64> running = processesNamed(modemManager); !running.isEmpty())
        reason += QStringLiteral("; ModemManager (PID %1) is running, and looks for a modem on "
                                 "each new serial device for a few seconds after it appears: "
                                 "open the port again shortly. ")
                      .arg(running.front()) +
                  modemManagerRule(devicePath, files);
    return reason;
}

QString openFailureReason(QSerialPort::SerialPortError error, const QString &devicePath,
                          const QString &systemText, const SystemFiles &files)
{
    // A name the system cannot look up fails QSerialPort's lock file first, which it reports as
    // a device held by another program.
    const QByteArray path = QFile::encodeName(devicePath);
    struct stat node {};
    // The path is checked before the reported error is considered. Failures other than these
    // three, such as a closed folder, go on to the switch.
    if (stat(path.constData(), &node) != 0) {
        // PATH_MAX counts the terminating null byte, hence the 1 taken off: on Linux 4096 leaves
        // 4095 bytes for the path.
        if (errno == ENAMETOOLONG)
            return QStringLiteral("the device name is too long, so no such device exists (the "
                                  "system takes at most %1 bytes in one name and %2 in all)")
                .arg(NAME_MAX)
                .arg(PATH_MAX - 1);
        if (errno == ENOENT || errno == ENOTDIR)
            return missingReason(files);
    }
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        return missingReason(files);
    case QSerialPort::PermissionError:
        // QSerialPort gives PermissionError both for refused access and for a device held by
        // another program. AT_EACCESS tests with the effective ids, as open() does; if access is
        // allowed, the device must be in use.
        if (faccessat(AT_FDCWD, path.constData(), R_OK | W_OK, AT_EACCESS) != 0 && errno == EACCES)
            return permissionReason(path);
        return inUseReason(devicePath, files);
    default:
        break;
    }
    if (systemText.isEmpty())
        return QStringLiteral("the device could not be set up");
    return QStringLiteral("the device could not be set up (%1)").arg(systemText);
}

DeviceOpenError openFailure(QSerialPort::SerialPortError error, const QString &devicePath,
                            const QString &systemText, const SystemFiles &files)
{
    using Cause = DeviceOpenError::Cause;
    // The text and the cause are worked out separately from the same error and path, so a change
    // to the cases in one needs a look at the other.
    const QString reason = openFailureReason(error, devicePath, systemText, files);
    const QByteArray path = QFile::encodeName(devicePath);
    Cause cause = Cause::Other;
    struct stat node {};
    if (error == QSerialPort::DeviceNotFoundError || stat(path.constData(), &node) != 0)
        cause = Cause::Missing;
    else if (error == QSerialPort::PermissionError)
        cause = faccessat(AT_FDCWD, path.constData(), R_OK | W_OK, AT_EACCESS) != 0 ? Cause::Denied
                                                                                    : Cause::Held;
    return {cause, reason};
}

// Translates an errno value into the QSerialPort error of the same meaning, so that failures from
// both sources are worded alike.
DeviceOpenError openFailure(int error, const QString &devicePath, const SystemFiles &files)
{
    using Cause = DeviceOpenError::Cause;
    const QString text = QString::fromLocal8Bit(std::strerror(error));
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENODEV:
    case ENXIO:
    case ENAMETOOLONG:
        // ENODEV and ENXIO can come from a node that still exists with no device behind it;
        // passing DeviceNotFoundError makes the cause Missing even then.
        return openFailure(QSerialPort::DeviceNotFoundError, devicePath, text, files);
    case EACCES:
    case EPERM:
    case EROFS:
        // This leaves the choice between Denied and Held to the access test in the other overload.
        return openFailure(QSerialPort::PermissionError, devicePath, text, files);
    case EBUSY:
        // Held exclusively (TIOCEXCL) by another program.
        return {Cause::Held, inUseReason(devicePath, files)};
    default:
        // OpenError reaches the default branch of openFailureReason(), so EIO on an existing node
        // reads "the device could not be set up" with the system's text in brackets.
        return {Cause::Other, openFailureReason(QSerialPort::OpenError, devicePath, text, files)};
    }
}

} // namespace serial
