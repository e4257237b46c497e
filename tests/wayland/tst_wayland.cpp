// SPDX-License-Identifier: GPL-3.0-or-later
// The built program on real Wayland compositors with Qt's Wayland platform: weston (headless),
// which leaves a window's frame to its client, and sway (headless), which frames windows
// itself. On weston it shows its window, opens COM2 and sends when its buttons are pressed
// (through the accessibility bus, as a screen reader presses them: headless weston has no seat,
// so no pointer or keyboard), logs the reply from the pseudo-terminal and ends with exit code 0
// on SIGTERM.
// Where the compositor frames the window, it loads no OpenGL driver; where it does not, the
// window keeps Qt's frame; and a buffer integration the user chose is kept.
// Run by tests/wayland/test-wayland.sh, not by CTest: it needs weston, sway, qt6-wayland,
// dbus-daemon and at-spi2-core.
#include "Accessibility.h"
#include "CaptureFile.h"
#include "Compositors.h"
#include "PtyPair.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSize>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using wayland_fixture::slowMs;

namespace {

// The window's client area, as its stored layout has it.
constexpr QSize formSize(536, 348);

// What weston's protocol log tells of a client's window titled `title`, from `offset` on: the
// size of the buffer last attached to its surface, once weston placed the surface on an output
// (its wl_surface.enter event, the compositor's word that the window is shown); an empty size
// until then.
QSize shownOnWeston(const QString &log, qint64 offset, const QString &title)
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

std::optional<SwayWindow> shownOnSway(const QString &ipc, qint64 pid)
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
QStringList openGlMapped(qint64 pid)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    QStringList found;
    if (!maps.open(QIODevice::ReadOnly))
        return {QStringLiteral("(cannot read %1)").arg(maps.fileName())};
    static const QRegularExpression driver(
        QStringLiteral(R"(/(libEGL_\S*|\S*_dri\.so|libLLVM\S*)$)"));
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const QString path = QString::fromUtf8(line);
        const QRegularExpressionMatch m = driver.match(path);
        if (m.hasMatch() && !found.contains(m.captured(1)))
            found << m.captured(1);
    }
    return found;
}

} // namespace

class TestWayland : public QObject {
    Q_OBJECT

    enum OpenGl { NotLoaded, Loaded, AsQtDoes };

    std::unique_ptr<wayland_fixture::Weston> m_weston;
    std::unique_ptr<wayland_fixture::Sway> m_sway;

    QTemporaryDir m_runtime; // the program's own runtime folder, as a session has one

    // The program's environment on the compositor at `display`, as a user's session gives it:
    // no X display, and the buffer integration only if `bufferIntegration` names one.
    QProcessEnvironment onWayland(const QString &display, const QString &bufferIntegration) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name :
             {"DISPLAY", "WAYLAND_SOCKET", "QT_WAYLAND_CLIENT_BUFFER_INTEGRATION", "QT_IM_MODULE",
              "QT_LOGGING_RULES"})
            env.remove(QLatin1String(name));
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), display);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        if (!bufferIntegration.isEmpty())
            env.insert(QStringLiteral("QT_WAYLAND_CLIENT_BUFFER_INTEGRATION"), bufferIntegration);
        return env;
    }

    // The program's stderr so far, kept for the checks after it ends.
    QByteArray m_err;
    QString failure(QProcess &program)
    {
        m_err += program.readAllStandardError();
        return QStringLiteral("state %1, stderr:\n%2")
            .arg(program.state())
            .arg(QString::fromLocal8Bit(m_err));
    }

private slots:
    void init() { m_err.clear(); }

    void initTestCase()
    {
        QVERIFY(m_runtime.isValid());
        m_weston = std::make_unique<wayland_fixture::Weston>();
        QVERIFY2(!m_weston->display().isEmpty(), "weston did not start (package weston)");
        m_sway = std::make_unique<wayland_fixture::Sway>();
        QVERIFY2(!m_sway->display().isEmpty(), "sway did not start (package sway)");
    }
    void cleanupTestCase()
    {
        m_sway.reset();
        m_weston.reset();
    }

    void onWestonItShowsTakesBytesAndEndsOnSigterm()
    {
        Accessibility accessibility;
        QVERIFY2(accessibility.isValid(),
                 "no accessibility bus (packages dbus-daemon and at-spi2-core)");
        PtyPair line;
        QVERIFY(line.isValid());
        QTemporaryDir dir;
        const QString capture = dir.filePath(QStringLiteral("session.capture"));

        QProcess program;
        QProcessEnvironment env = onWayland(m_weston->display(), {});
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), accessibility.sessionAddress());
        // Qt offers its accessible objects only while an assistive tool says it is running.
        env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        program.setProcessEnvironment(env);
        const qint64 logOffset = QFileInfo(m_weston->protocolLog()).size();
        program.start(QStringLiteral(SERIALTRY_PROGRAM), {QStringLiteral("--capture"), capture});
        QVERIFY2(program.waitForStarted(slowMs), qPrintable(program.errorString()));

        QTRY_VERIFY2_WITH_TIMEOUT(
            !shownOnWeston(m_weston->protocolLog(), logOffset, QStringLiteral("Form1")).isEmpty(),
            qPrintable(failure(program)), slowMs);

        std::optional<Accessibility::Object> app;
        QTRY_VERIFY_WITH_TIMEOUT((app = accessibility.application(program.processId())), slowMs);
        const auto named = [](const QString &text) {
            return [text](const Accessibility &a, const Accessibility::Object &object) {
                return a.name(object).trimmed() == text;
            };
        };
        const auto open = accessibility.find(*app, named(QStringLiteral("open com2")));
        QVERIFY(open);
        QVERIFY(accessibility.doFirstAction(*open));
        // Panel 0 says so once the port is open; a byte sent before would be dropped with
        // what the device held before it was opened.
        QTRY_VERIFY_WITH_TIMEOUT(accessibility.find(*app, named(QStringLiteral("COM2:open"))),
                                 slowMs);

        // The block send: twenty blanks out (the entry box is empty), and the log waits for as
        // many bytes back.
        const auto send = accessibility.find(*app, named(QStringLiteral("send msg with array")));
        QVERIFY(send);
        QVERIFY(accessibility.doFirstAction(*send));
        QCOMPARE(line.read(20, slowMs), QByteArray(20, ' '));
        const QByteArray reply("reply from the line.");
        line.write(reply);
        const auto logged = [&reply](const Accessibility &a, const Accessibility::Object &object) {
            return a.text(object).contains(QLatin1String("Receive>>>") + QLatin1String(reply));
        };
        QTRY_VERIFY_WITH_TIMEOUT(accessibility.find(*app, logged), slowMs);

        program.terminate();
        QVERIFY(program.waitForFinished(slowMs));
        const QByteArray err = m_err + program.readAllStandardError();
        QVERIFY2(program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0,
                 qPrintable(QStringLiteral("exit status %1, code %2\n%3")
                                .arg(program.exitStatus())
                                .arg(program.exitCode())
                                .arg(QString::fromLocal8Bit(err))));
        QVERIFY2(err.isEmpty(), err.constData());
        const CaptureFile file(capture);
        QVERIFY2(file.problems.isEmpty(), qPrintable(file.problems.join(u'\n')));
        QCOMPARE(file.kinds(), (QList<QByteArray>{"open", "tx", "rx", "close"}));
        QCOMPARE(file.tx, QByteArray(20, ' '));
        QCOMPARE(file.rx, reply);
    }

    void framesAndOpenGl_data()
    {
        QTest::addColumn<bool>("sway");
        QTest::addColumn<QString>("bufferIntegration"); // the user's own, or none
        QTest::addColumn<bool>("qtFrame");              // Qt draws a frame around the window
        QTest::addColumn<int>("openGl");                // an OpenGL driver: OpenGl values

        // Qt's frame is what the user needs there; whether Qt loads OpenGL to draw it is Qt's.
        QTest::newRow("weston draws no frame: Qt's") << false << QString() << true << int(AsQtDoes);
        QTest::newRow("sway frames the window: no OpenGL")
            << true << QString() << false << int(NotLoaded);
        QTest::newRow("sway, and the user's integration kept")
            << true << QStringLiteral("wayland-egl") << false << int(Loaded);
        QTest::newRow("weston, and the user's choice of none kept")
            << false << QStringLiteral("none") << false << int(NotLoaded);
    }
    void framesAndOpenGl()
    {
        QFETCH(bool, sway);
        QFETCH(QString, bufferIntegration);
        QFETCH(bool, qtFrame);
        QFETCH(int, openGl);

        QProcess program;
        program.setProcessEnvironment(
            onWayland(sway ? m_sway->display() : m_weston->display(), bufferIntegration));
        const qint64 logOffset = QFileInfo(m_weston->protocolLog()).size();
        program.start(QStringLiteral(SERIALTRY_PROGRAM), {});
        QVERIFY2(program.waitForStarted(slowMs), qPrintable(program.errorString()));

        QSize shown;
        if (sway) {
            std::optional<SwayWindow> window;
            QTRY_VERIFY2_WITH_TIMEOUT(
                (window = shownOnSway(m_sway->ipcSocket(), program.processId())),
                qPrintable(failure(program)), slowMs);
            QCOMPARE(window->border, QStringLiteral("normal"));
            shown = window->size;
        } else {
            QTRY_VERIFY2_WITH_TIMEOUT(!(shown = shownOnWeston(m_weston->protocolLog(), logOffset,
                                                              QStringLiteral("Form1")))
                                           .isEmpty(),
                                      qPrintable(failure(program)), slowMs);
        }
        if (qtFrame) {
            QVERIFY2(shown.width() > formSize.width() && shown.height() > formSize.height(),
                     qPrintable(QStringLiteral("%1x%2").arg(shown.width()).arg(shown.height())));
        } else {
            QCOMPARE(shown, formSize);
        }
        const QStringList mapped = openGlMapped(program.processId());
        if (openGl != AsQtDoes)
            QVERIFY2(mapped.isEmpty() == (openGl == NotLoaded), qPrintable(mapped.join(u' ')));

        program.terminate();
        QVERIFY(program.waitForFinished(slowMs));
        const QString err = QString::fromLocal8Bit(m_err + program.readAllStandardError());
        QVERIFY2(program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0,
                 qPrintable(err));
        // The program says nothing of a choice that was its own.
        if (bufferIntegration.isEmpty())
            QVERIFY2(err.isEmpty(), qPrintable(err));
    }
};

QTEST_GUILESS_MAIN(TestWayland)
#include "tst_wayland.moc"
