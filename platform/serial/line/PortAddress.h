// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace serial {

// Where a port number leads: a local device, or a line served over the network. Port n is
// what the environment variable COM<n> names when it is set and not empty, else the device
// /dev/ttyS<n-1>. COM<n> holds a device path, rfc2217://HOST:PORT (telnet with RFC 2217: the
// control sets the line) or tcp://HOST:PORT (raw bytes: the server keeps its own settings). An
// IPv6 address goes in brackets: rfc2217://[::1]:2000.
struct PortAddress {
    enum class Kind { Device, Rfc2217, RawTcp };

    Kind kind = Kind::Device;
    QString path;       // Device: the device path
    QString host;       // network: name or address, without brackets
    quint16 port = 0;   // network: TCP port
    QString text;       // as written
    QString variable;   // the variable that names it: "COM2"
    bool unset = false; // the variable is not set, so this is the default device

    bool isNetwork() const { return kind != Kind::Device; }

    // How messages name the port: "COM2 (/dev/ttyUSB0)", the value as printable() writes it.
    QString label() const;
    // Added to why the port could not be opened: how to name another device, when the default
    // one was tried; else "".
    QString unsetHint() const;

    // The variable that names port n: "COM2" for 2.
    static QString variableFor(int portNumber);

    // What `value` of the variable `variable` (for messages) names. A value that looks like
    // an address (a scheme, or HOST:PORT) but is not one of the two forms throws
    // automation::Error naming the variable, the value (printable()), the fault and the forms
    // it takes.
    static PortAddress parse(const QString &variable, const QString &value);

    // Port n: COM<n> when set and not empty, else /dev/ttyS<n-1>.
    static PortAddress forPort(int portNumber);
};

} // namespace serial
