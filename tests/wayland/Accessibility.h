// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Compositors.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <optional>

// A session bus of our own with the accessibility bus of at-spi2-core on it, and a client of
// that bus: what a screen reader sees of a program started on the session, and its way to press
// a button without keyboard or pointer (a compositor without a seat has neither).
class Accessibility {
public:
    // One accessible object of a program: its bus name and object path.
    struct Object {
        QString service;
        QString path;
    };

    Accessibility()
    {
        using wayland_fixture::slowMs;
        if (!m_runtime.isValid())
            return;
        m_session.start(QStringLiteral("dbus-daemon"),
                        {QStringLiteral("--session"), QStringLiteral("--nofork"),
                         QStringLiteral("--print-address=1")});
        const QDeadlineTimer deadline(slowMs);
        QByteArray address;
        while (!address.contains('\n') && m_session.waitForReadyRead(int(deadline.remainingTime())))
            address += m_session.readAllStandardOutput();
        if (!address.contains('\n'))
            return;
        m_sessionAddress = QString::fromUtf8(address.trimmed());

        // The launcher starts the accessibility bus, and ends it once the session bus is gone.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_sessionAddress);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        m_launcher.setProcessEnvironment(env);
        m_launcher.setStandardOutputFile(QProcess::nullDevice());
        m_launcher.setStandardErrorFile(QProcess::nullDevice());
        for (const char *path :
             {"/usr/libexec/at-spi-bus-launcher", "/usr/lib/at-spi2-core/at-spi-bus-launcher"}) {
            if (QFile::exists(QLatin1String(path))) {
                m_launcher.start(QLatin1String(path), {QStringLiteral("--launch-immediately")});
                break;
            }
        }
        if (!m_launcher.waitForStarted(slowMs))
            return;
        QDBusConnection session =
            QDBusConnection::connectToBus(m_sessionAddress, QStringLiteral("test-session"));
        while (!deadline.hasExpired() && m_launcher.state() == QProcess::Running) {
            const QDBusReply<QString> reply = session.call(QDBusMessage::createMethodCall(
                QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")));
            if (reply.isValid()) {
                m_bus.emplace(
                    QDBusConnection::connectToBus(reply.value(), QStringLiteral("test-a11y")));
                break;
            }
            QThread::msleep(50);
        }
    }
    ~Accessibility()
    {
        m_bus.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("test-a11y"));
        QDBusConnection::disconnectFromBus(QStringLiteral("test-session"));
        m_session.terminate();
        m_session.waitForFinished(wayland_fixture::slowMs);
        if (!m_launcher.waitForFinished(wayland_fixture::slowMs))
            m_launcher.terminate();
        m_launcher.waitForFinished(wayland_fixture::slowMs);
    }

    bool isValid() const { return m_bus && m_bus->isConnected(); }
    // For the program: the session bus, on which Qt finds the accessibility bus.
    QString sessionAddress() const { return m_sessionAddress; }

    // The program with process id `pid`, once it serves its accessible objects.
    std::optional<Object> application(qint64 pid) const
    {
        const QDBusReply<QStringList> names = m_bus->interface()->registeredServiceNames();
        for (const QString &name : names.value()) {
            if (!name.startsWith(QLatin1Char(':')) ||
                m_bus->interface()->servicePid(name).value() != pid)
                continue;
            const Object root{name, QStringLiteral("/org/a11y/atspi/accessible/root")};
            if (call(root, QStringLiteral("org.a11y.atspi.Accessible"),
                     QStringLiteral("GetChildren"))
                    .type() == QDBusMessage::ReplyMessage)
                return root;
        }
        return std::nullopt;
    }

    // The first object under `from`, depth first, that `match` accepts.
    template <typename Match> std::optional<Object> find(const Object &from, Match match) const
    {
        if (match(*this, from))
            return from;
        for (const Object &child : children(from)) {
            if (auto found = find(child, match))
                return found;
        }
        return std::nullopt;
    }

    QList<Object> children(const Object &object) const
    {
        QList<Object> list;
        const QDBusMessage reply = call(object, QStringLiteral("org.a11y.atspi.Accessible"),
                                        QStringLiteral("GetChildren"));
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return list;
        const QDBusArgument array = reply.arguments().first().value<QDBusArgument>();
        array.beginArray();
        while (!array.atEnd()) {
            Object child;
            QDBusObjectPath path;
            array.beginStructure();
            array >> child.service >> path;
            array.endStructure();
            child.path = path.path();
            list << child;
        }
        array.endArray();
        return list;
    }

    QString name(const Object &object) const
    {
        const QDBusMessage reply =
            call(object, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                 {QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("Name")});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        return reply.arguments().first().value<QDBusVariant>().variant().toString();
    }

    // The whole text of a text object, "" for any other.
    QString text(const Object &object) const
    {
        const QDBusMessage reply =
            call(object, QStringLiteral("org.a11y.atspi.Text"), QStringLiteral("GetText"), {0, -1});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        return reply.arguments().first().toString();
    }

    // Its first action (a button's is "Press"), as a screen reader triggers it.
    bool doFirstAction(const Object &object) const
    {
        const QDBusMessage reply =
            call(object, QStringLiteral("org.a11y.atspi.Action"), QStringLiteral("DoAction"), {0});
        return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
               reply.arguments().first().toBool();
    }

private:
    QDBusMessage call(const Object &object, const QString &interface, const QString &method,
                      const QVariantList &arguments = {}) const
    {
        QDBusMessage message =
            QDBusMessage::createMethodCall(object.service, object.path, interface, method);
        message.setArguments(arguments);
        return m_bus->call(message, QDBus::Block, wayland_fixture::slowMs);
    }

    QTemporaryDir m_runtime;
    QProcess m_session;
    QProcess m_launcher;
    QString m_sessionAddress;
    std::optional<QDBusConnection> m_bus;
};
