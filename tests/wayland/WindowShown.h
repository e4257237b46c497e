// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Compositors.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSize>
#include <QStringList>

#include <functional>
#include <optional>

// What the compositors of Compositors.h say of a program's window, and what OpenGL the program
// has loaded.

namespace wayland_fixture {

// What weston's protocol log tells of a client's window titled `title`, from `offset` on: the
// size of the buffer last attached to its surface, once weston placed the surface on an output
// (its wl_surface.enter event, the compositor's word that the window is shown); an empty size
// until then.
inline QSize shownOnWeston(const QString &log, qint64 offset, const QString &title)
{
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(offset))
        return {};
    static const QRegularExpression request(
        QStringLiteral(R"(\] client (\S+) (rq|ev) (\w+)@(\d+)\.(\w+)\((.*)\)$)"));
    static const QRegularExpression newId(QStringLiteral(R"(new id (?:\w+|\[unknown\])@(\d+))"));
    const QString titleArgument = QLatin1Char('"') + title + QLatin1Char('"');
    QString client;                                // the window's client, once it titled the window
    QHash<QString, QString> surfaceOfShellSurface; // client/xdg_surface -> wl_surface
    QHash<QString, QString> shellSurfaceOfToplevel; // client/xdg_toplevel -> xdg_surface
    QHash<QString, QSize> bufferSizes;              // client/wl_buffer -> size
    QString surface;
    QSize attached;
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const QRegularExpressionMatch m = request.match(QString::fromUtf8(raw));
        if (!m.hasMatch())
            continue;
        const QString who = m.captured(1);
        const QString interface = m.captured(3);
        const QString id = who + QLatin1Char('/') + m.captured(4);
        const QString message = m.captured(5);
        const QString arguments = m.captured(6);
        const QString created = who + QLatin1Char('/') + newId.match(arguments).captured(1);
        if (interface == QLatin1String("xdg_wm_base") &&
            message == QLatin1String("get_xdg_surface"))
            surfaceOfShellSurface[created] =
                who + QLatin1Char('/') + arguments.section(QStringLiteral("wl_surface@"), 1);
        else if (interface == QLatin1String("xdg_surface") &&
                 message == QLatin1String("get_toplevel"))
            shellSurfaceOfToplevel[created] = id;
        else if (interface == QLatin1String("xdg_toplevel") &&
                 message == QLatin1String("set_title") && arguments == titleArgument &&
                 client.isEmpty()) {
            client = who;
            surface = surfaceOfShellSurface.value(shellSurfaceOfToplevel.value(id));
        } else if (interface == QLatin1String("wl_shm_pool") &&
                   message == QLatin1String("create_buffer")) {
            const QStringList fields = arguments.split(QStringLiteral(", "));
            if (fields.size() >= 4)
                bufferSizes[created] = QSize(fields.at(2).toInt(), fields.at(3).toInt());
        } else if (id == surface && message == QLatin1String("attach")) {
            const QString buffer = arguments.section(QStringLiteral(", "), 0, 0);
            attached = bufferSizes.value(
                who + QLatin1Char('/') + buffer.section(QLatin1Char('@'), 1), QSize());
        } else if (id == surface && m.captured(2) == QLatin1String("ev") &&
                   message == QLatin1String("enter")) {
            return attached;
        }
    }
    return {};
}

// What sway tells of the window of process `pid`: the size of its own part of the window (the
// xdg-shell window geometry, without sway's frame) and sway's frame around it, once visible.
struct SwayWindow {
    QSize size;
    QString border; // "normal": sway draws a title bar and a border
};

inline std::optional<SwayWindow> shownOnSway(const QString &ipc, qint64 pid)
{
    QProcess tree;
    tree.start(QStringLiteral("swaymsg"), {QStringLiteral("-s"), ipc, QStringLiteral("-t"),
                                           QStringLiteral("get_tree"), QStringLiteral("-r")});
    if (!tree.waitForFinished(slowMs) || tree.exitCode() != 0)
        return std::nullopt;
    std::optional<SwayWindow> found;
    const std::function<void(const QJsonObject &)> walk = [&](const QJsonObject &node) {
        if (node.value(QStringLiteral("pid")).toInteger() == pid &&
            node.value(QStringLiteral("visible")).toBool()) {
            const QJsonObject rect = node.value(QStringLiteral("window_rect")).toObject();
            found = SwayWindow{QSize(rect.value(QStringLiteral("width")).toInt(),
                                     rect.value(QStringLiteral("height")).toInt()),
                               node.value(QStringLiteral("border")).toString()};
        }
        for (const char *children : {"nodes", "floating_nodes"}) {
            for (const QJsonValue &child : node.value(QLatin1String(children)).toArray())
                walk(child.toObject());
        }
    };
    walk(QJsonDocument::fromJson(tree.readAllStandardOutput()).object());
    return found;
}

// The OpenGL/EGL implementation a process has loaded: an EGL vendor library (the dispatcher
// libEGL.so.1 is linked by Qt's GUI library itself and says nothing), a DRI driver, LLVM.
inline QStringList openGlMapped(qint64 pid)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    QStringList found;
    if (!maps.open(QIODevice::ReadOnly))
        return {QStringLiteral("(cannot read %1)").arg(maps.fileName())};
    static const QRegularExpression driver(
        QStringLiteral(R"(/((?:libEGL_|libLLVM)[^/\s]*|[^/\s]*_dri\.so)$)"));
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const QString path = QString::fromUtf8(line);
        const QRegularExpressionMatch m = driver.match(path);
        if (m.hasMatch() && !found.contains(m.captured(1)))
            found << m.captured(1);
    }
    return found;
}

} // namespace wayland_fixture
