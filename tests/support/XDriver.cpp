// SPDX-License-Identifier: GPL-3.0-or-later
#include "XDriver.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QThread>
#include <QXmlStreamReader>

#include <stdexcept>

namespace {

constexpr int slowMs = 60000; // a loaded machine starts an X client slowly
const QString form = QStringLiteral(":/forms/Unit1_1.ui");

// The geometry a `<property name="geometry">` element holds, read up to its end.
QRect readGeometry(QXmlStreamReader &ui)
{
    QRect rect;
    while (ui.readNextStartElement()) {
        if (ui.name() != u"rect") {
            ui.skipCurrentElement();
            continue;
        }
        while (ui.readNextStartElement()) {
            const QString name = ui.name().toString();
            const int value = ui.readElementText().toInt();
            if (name == u"x")
                rect.moveLeft(value);
            else if (name == u"y")
                rect.moveTop(value);
            else if (name == u"width")
                rect.setWidth(value);
            else if (name == u"height")
                rect.setHeight(value);
        }
    }
    return rect;
}

// Each named control's place in the window: its geometry, moved by the places of the widgets
// it is in. The window's own geometry is its place on the screen, and is left out.
QHash<QString, QRect> readPlaces()
{
    QFile file(form);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("the window's layout is not built in: " + form.toStdString());
    QHash<QString, QRect> places;
    QList<QString> names;  // the widgets the reader is in, the window first
    QList<QPoint> origins; // where each of them starts in the window
    QXmlStreamReader ui(&file);
    while (!ui.atEnd()) {
        ui.readNext();
        if (ui.isStartElement() && ui.name() == u"widget") {
            names.append(ui.attributes().value(QLatin1StringView("name")).toString());
            origins.append(origins.isEmpty() ? QPoint() : origins.last());
        } else if (ui.isEndElement() && ui.name() == u"widget") {
            names.removeLast();
            origins.removeLast();
        } else if (ui.isStartElement() && ui.name() == u"property" && names.size() > 1 &&
                   ui.attributes().value(QLatin1StringView("name")) == u"geometry") {
            const QRect place = readGeometry(ui).translated(origins.at(origins.size() - 2));
            origins.last() = place.topLeft();
            places.insert(names.last(), place);
        }
    }
    if (ui.hasError())
        throw std::runtime_error("cannot read " + form.toStdString() + ": " +
                                 ui.errorString().toStdString());
    return places;
}

} // namespace

bool XDriver::run(const QStringList &arguments, QString *output) const
{
    QProcess xdotool;
    start(xdotool, arguments);
    if (!xdotool.waitForFinished(slowMs) || xdotool.exitStatus() != QProcess::NormalExit ||
        xdotool.exitCode() != 0)
        return false;
    if (output)
        *output = QString::fromLatin1(xdotool.readAllStandardOutput()).trimmed();
    return true;
}

void XDriver::start(QProcess &xdotool, const QStringList &arguments) const
{
    xdotool.setProcessEnvironment(environment());
    xdotool.start(QStringLiteral("xdotool"), arguments);
}

unsigned long XDriver::window(qint64 pid, const QString &name) const
{
    // xdotool's search by name finds more than the title says (serialtry's main window, titled
    // Form1, for "^serialtry$"): each window it finds is taken only if its title matches. Its
    // conditions are met by any one of them unless it is told all must be: another process's
    // window of the name would do.
    const QRegularExpression title(name);
    const QDeadlineTimer deadline(slowMs);
    do {
        QString found;
        run({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"),
             QStringLiteral("--pid"), QString::number(pid), QStringLiteral("--name"), name},
            &found);
        for (const QString &window : found.split(u'\n', Qt::SkipEmptyParts)) {
            QString shown;
            if (run({QStringLiteral("getwindowname"), window}, &shown) &&
                title.match(shown).hasMatch())
                return window.toULong();
        }
        QThread::msleep(100);
    } while (!deadline.hasExpired());
    return 0;
}

QRect XDriver::placeOf(const QString &name)
{
    static const QHash<QString, QRect> places = readPlaces();
    const auto place = places.constFind(name);
    if (place == places.cend())
        throw std::runtime_error("the window's layout " + form.toStdString() +
                                 " has no control named " + name.toStdString());
    return *place;
}

QStringList XDriver::clickArguments(unsigned long window, QPoint at)
{
    return {QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(window),
            QString::number(at.x()),     QString::number(at.y()),    QStringLiteral("click"),
            QStringLiteral("1")};
}

bool XDriver::sendText(unsigned long window, const QString &text) const
{
    return click(window, QStringLiteral("Edit1")) &&
           run({QStringLiteral("key"), QStringLiteral("ctrl+a")}) &&
           run({QStringLiteral("type"), text}) && click(window, QStringLiteral("Button4"));
}

QProcessEnvironment XDriver::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    return env;
}
