// SPDX-License-Identifier: GPL-3.0-or-later
#include "PortAddress.h"

#include "automation/Error.h"
#include "automation/Printable.h"

#include <QHostAddress>
#include <QRegularExpression>

namespace serial {

namespace {

using automation::printable;

// `fault` holds what it quotes of `value` as printable() writes it.
[[noreturn]] void refuse(const QString &variable, const QString &value, const QString &fault)
{
    // All three texts go in with one arg() call, so a "%1" or "%3" inside the quoted value is not
    // taken for a placeholder.
    throw automation::Error(
        QStringLiteral("Invalid %1 \"%2\": %3. %1 takes a device path such as /dev/ttyUSB0, "
                       "rfc2217://HOST:PORT (a line served with RFC 2217, as by ser2net) or "
                       "tcp://HOST:PORT (raw TCP); an IPv6 address goes in brackets, as in "
                       "rfc2217://[::1]:2000")
            .arg(variable, printable(value), fault));
}

} // namespace

// Sorts a value into a device path or a network address, narrowing it step by step: blanks at the
// ends, scheme, user name, host, port. Each failed step throws through refuse(), so host and port
// are filled in only once both have passed.
PortAddress PortAddress::parse(const QString &variable, const QString &value)
{
    PortAddress address;
    address.text = value;
    address.variable = variable;

    // A value pasted with its line break, or quoted with a blank inside, would otherwise
    // name a device that does not exist or pass for a different one.
    const bool atStart = !value.isEmpty() && value.front().isSpace();
    const bool atEnd = !value.isEmpty() && value.back().isSpace();
    // Only the ends are tested; a device path with a blank in the middle passes.
    if (atStart || atEnd)
        refuse(variable, value,
               QStringLiteral("it has blanks or line breaks at its %1, which are not part of a "
                              "device path or an address")
                   .arg(atStart && atEnd ? QLatin1StringView("start and end")
                        : atStart        ? QLatin1StringView("start")
                                         : QLatin1StringView("end")));

    // A scheme ("name:") or "host:port" in front: meant as an address, not a file.
    static const QRegularExpression schemed(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*):"));
    const QRegularExpressionMatch scheme = schemed.match(value);
    // A path may contain colons, as /dev/serial/by-path names do, so a leading slash settles it. A
    // value without a scheme, such as "ttyUSB0" or an empty one, is also kept as a path, whereas
    // "myhost:2000" reads as scheme "myhost" and is refused below.
    if (value.startsWith(QLatin1Char('/')) || !scheme.hasMatch()) {
        address.path = value;
        return address;
    }
    const QString name = scheme.captured(1).toLower();
    if (name == QLatin1String("rfc2217"))
        address.kind = Kind::Rfc2217;
    else if (name == QLatin1String("tcp"))
        address.kind = Kind::RawTcp;
    else
        refuse(variable, value,
               QStringLiteral("\"%1:\" is not a device path, nor rfc2217:// "
                              "or tcp://")
                   .arg(scheme.captured(1)));
    const QString rest = value.sliced(scheme.capturedLength());
    if (!rest.startsWith(QLatin1String("//")))
        refuse(variable, value, QStringLiteral("\"//\" must follow \"%1:\"").arg(name));
    const QString hostAndPort = rest.sliced(2);
    if (const qsizetype at = hostAndPort.lastIndexOf(QLatin1Char('@')); at >= 0) {
        // What stands before "@" may be a password: the message shows it masked.
        const QString shown = value.first(value.size() - hostAndPort.size()) +
                              QStringLiteral("***") + hostAndPort.sliced(at);
        refuse(variable, shown,
               QStringLiteral("a user name or password before \"@\" is not taken; give "
                              "HOST:PORT alone"));
    }

    QString host;
    QString port;
    if (hostAndPort.startsWith(QLatin1Char('['))) {
        const qsizetype close = hostAndPort.indexOf(QLatin1Char(']'));
        if (close < 0)
            refuse(variable, value, QStringLiteral("the \"[\" of the IPv6 address is not closed"));
        host = hostAndPort.sliced(1, close - 1);
        QHostAddress ip;
        // The protocol test refuses an IPv4 address in brackets, which setAddress() accepts; "[]"
        // fails as an empty address.
        if (!ip.setAddress(host) || ip.protocol() != QAbstractSocket::IPv6Protocol)
            refuse(
                variable, value,
                QStringLiteral("\"%1\" in brackets is not an IPv6 address").arg(printable(host)));
        const QString after = hostAndPort.sliced(close + 1);
        if (!after.startsWith(QLatin1Char(':')))
            refuse(variable, value, QStringLiteral("no \":PORT\" after the address"));
        port = after.sliced(1);
    } else {
        // Splitting at the last colon turns "::1:2000" into host "::1" and port "2000"; the colon
        // left in the host then shows that brackets are missing.
        const qsizetype colon = hostAndPort.lastIndexOf(QLatin1Char(':'));
        if (colon < 0)
            refuse(variable, value, QStringLiteral("no \":PORT\" after the host"));
        host = hostAndPort.first(colon);
        port = hostAndPort.sliced(colon + 1);
        if (host.contains(QLatin1Char(':')))
            refuse(variable, value, QStringLiteral("an IPv6 address must be in brackets"));
        static const QRegularExpression hostName(QStringLiteral("^[A-Za-z0-9._-]+$"));
        if (host.isEmpty())
            refuse(variable, value, QStringLiteral("the host is missing"));
        if (!hostName.match(host).hasMatch())
            refuse(variable, value,
                   QStringLiteral("\"%1\" is not a host name").arg(printable(host)));
    }
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    // At most five digits keeps toUInt() within range. Anything else, an empty port included,
    // becomes 0 and fails the same test as "0" or "99999", so the cast to quint16 below loses
    // nothing.
    const uint number = digits.match(port).hasMatch() ? port.toUInt() : 0;
    if (number < 1 || number > 65535)
        refuse(
            variable, value,
            QStringLiteral("the port \"%1\" is not a number from 1 to 65535").arg(printable(port)));
    address.host = host;
    address.port = quint16(number);
    return address;
}

// Reads the address from the environment variable of the port, where an empty variable counts as
// not set. The fallback counts from zero, so port 1 reads COM1 and falls back to /dev/ttyS0;
// `unset` records that for unsetHint().
PortAddress PortAddress::forPort(int portNumber)
{
    const QString variable = variableFor(portNumber);
    const QString value = qEnvironmentVariable(variable.toLatin1().constData());
    if (value.isEmpty()) {
        PortAddress address = parse(variable, QStringLiteral("/dev/ttyS%1").arg(portNumber - 1));
        address.unset = true;
        return address;
    }
    return parse(variable, value);
}

QString PortAddress::variableFor(int portNumber)
{
    return QStringLiteral("COM%1").arg(portNumber);
}

// Gives the "COM2 (/dev/ttyUSB0)" form used in messages, with the value passed through printable()
// because it comes from the environment.
QString PortAddress::label() const
{
    return QStringLiteral("%1 (%2)").arg(variable, printable(text));
}

// Starts with a blank so that it can be appended to a message as it is, and is empty when the
// variable was set.
QString PortAddress::unsetHint() const
{
    if (!unset)
        return {};
    return QStringLiteral(" (set %1 to the device to use, for example %1=/dev/ttyUSB0)")
        .arg(variable);
}

} // namespace serial
