// SPDX-License-Identifier: GPL-3.0-or-later
#include "PortList.h"

#include "DeviceHolders.h"
#include "SerialDevices.h"
#include "automation/Error.h"
#include "serial/line/PortAddress.h"

#include <QFileInfo>
#include <QMap>
#include <QProcessEnvironment>
#include <QRegularExpression>

namespace serial {

namespace {

// Builds the listing of serial devices as lines of text. portList() reads the devices and the
// COM<n> variables once, then resolves the path in each variable and looks for the device whose
// node is the same file. Matches are gathered by node, and variables that match no device become
// lines of their own. Each device is then written by deviceLine(), together with its holders from
// deviceUse() and the ports that name it.
QString quoted(const QString &text)
{
    // Quotes are replaced after printable() has run, so it does not see the backslash added here:
    // a"b comes out as "a\x22b".
    return QLatin1Char('"') + printable(text).replace(QLatin1Char('"'), QLatin1String("\\x22")) +
           QLatin1Char('"');
}

// The COM<n> variables set, by number.
QMap<int, QString> portVariables()
{
    // Numbers run from 1 to 99999 without leading zeros, so COM01 cannot stand in for COM1 and
    // toInt() cannot overflow.
    static const QRegularExpression pattern(QStringLiteral("^COM([1-9][0-9]{0,4})$"));
    QMap<int, QString> variables;
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &key : environment.keys()) {
        const QRegularExpressionMatch match = pattern.match(key);
        // A variable set to nothing counts as not set, which leaves the default for that port in
        // force.
        if (match.hasMatch() && !environment.value(key).isEmpty())
            variables.insert(match.captured(1).toInt(), environment.value(key));
    }
    return variables;
}

QString deviceLine(const SerialDevice &device, const DeviceUse &use, const QStringList &ports)
{
    QStringList parts;
    // Without a stable name the line already starts with the node, and the kernel's name would
    // only repeat it.
    if (device.stableName() != device.node)
        parts << printable(device.name);
    if (!device.driver.isEmpty())
        parts << QStringLiteral("driver ") + printable(device.driver);
    if (!device.usbId.isEmpty())
        parts << QStringLiteral("USB ") + printable(device.usbId);
    if (!device.maker.isEmpty())
        parts << QStringLiteral("maker ") + quoted(device.maker);
    // On USB the description is the device's own text and is quoted; otherwise it is the wording
    // uartKind() made.
    if (!device.description.isEmpty())
        parts << (device.usbId.isEmpty() ? device.description : quoted(device.description));
    if (!device.serialNumber.isEmpty())
        parts << QStringLiteral("serial number ") + quoted(device.serialNumber);
    else if (!device.usbId.isEmpty())
        parts << QStringLiteral("no serial number");
    if (!use.holders.isEmpty())
        parts << QStringLiteral("in use by ") + use.holderText();
    if (!use.staleLock.isEmpty())
        parts << QStringLiteral("lock file %1 left by PID %2, which has ended")
                     .arg(use.staleLock)
                     .arg(use.stalePid);
    if (!ports.isEmpty())
        parts << ports.join(QStringLiteral(", "));
    return QStringLiteral("%1: %2").arg(printable(device.stableName()),
                                        parts.join(QStringLiteral(", ")));
}

} // namespace

QStringList portList(const SystemFiles &files)
{
    const QList<SerialDevice> devices = serialDevices(files);
    const QMap<int, QString> variables = portVariables();

    // Which port names each device; what names none of them gets a line of its own.
    QMap<QString, QStringList> namedBy; // by the device's node
    QStringList others;
    // The map is ordered by number, so COM2 comes before COM10 both among the names of one device
    // and among the other lines.
    for (auto it = variables.begin(); it != variables.end(); ++it) {
        const QString variable = PortAddress::variableFor(it.key());
        PortAddress address;
        // A value that cannot be parsed becomes a line of its own, and the remaining variables are
        // still listed.
        try {
            address = PortAddress::parse(variable, it.value());
        } catch (const automation::Error &e) {
            others << e.text(); // the value in it as printable() writes it
            continue;
        }
        if (address.isNetwork()) {
            others << QStringLiteral("%1 names %2, a line on another machine")
                          .arg(variable, printable(address.text));
            continue;
        }
        // Links are resolved on both sides, so a variable holding a /dev/serial/by-id name finds
        // the device listed as /dev/ttyUSB0. The result is empty when the path leads nowhere.
        const QString target = QFileInfo(files.at(address.path)).canonicalFilePath();
        const auto device = std::find_if(devices.begin(), devices.end(), [&](const auto &d) {
            // Without the check for an empty target, a path that does not exist would match a
            // device whose node is missing, as both resolve to "".
            return !target.isEmpty() && QFileInfo(files.at(d.node)).canonicalFilePath() == target;
        });
        if (device != devices.end()) {
            namedBy[device->node] << QStringLiteral("named by ") + variable;
        } else if (target.isEmpty()) {
            others << QStringLiteral("%1 names %2, which does not exist")
                          .arg(variable, printable(address.path));
        } else {
            others << QStringLiteral("%1 names %2, which is none of the serial devices here%3")
                          .arg(variable, printable(address.path),
                               files.shown(target).startsWith(QLatin1String("/dev/pts/"))
                                   ? QStringLiteral(" (a pseudo-terminal)")
                                   : QString());
        }
    }

    QStringList lines;
    static const QRegularExpression builtIn(QStringLiteral("^ttyS([0-9]+)$"));
    for (const SerialDevice &device : devices) {
        QStringList ports = namedBy.value(device.node);
        // Port n is /dev/ttyS<n-1> while COM<n> is not set.
        if (const QRegularExpressionMatch match = builtIn.match(device.name); match.hasMatch()) {
            // ttyS0 is port 1, so it reads "COM1 by default". Setting COM1 takes that away even
            // when the variable names another device.
            const int port = match.captured(1).toInt() + 1;
            if (!variables.contains(port))
                ports << QStringLiteral("%1 by default").arg(PortAddress::variableFor(port));
        }
        // deviceUse() expects a path below the root, while `device.node` is the name the system
        // uses.
        lines << deviceLine(device, deviceUse(files.at(device.node), files), ports);
    }
    if (devices.isEmpty())
        lines << QStringLiteral("No serial device on this machine.");
    return lines + others;
}

} // namespace serial
