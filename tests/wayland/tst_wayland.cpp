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
#include "WindowShown.h"

#include <QProcess>
#include <QSize>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace wayland_fixture;

namespace {

// The window's client area, as its stored layout has it.
constexpr QSize formSize(536, 348);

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

    // Qt 6.4 can deadlock on Wayland while it stops its event threads at exit, more often on a
    // busy machine: a program asked to end that stays up one time in some tens.
    void endsOnSigtermEveryTime()
    {
        constexpr int runs = 20;
        for (int run = 0; run < runs; ++run) {
            QProcess program;
            program.setProcessEnvironment(onWayland(m_weston->display(), {}));
            const qint64 logOffset = QFileInfo(m_weston->protocolLog()).size();
            program.start(QStringLiteral(SERIALTRY_PROGRAM), {});
            QVERIFY2(program.waitForStarted(slowMs), qPrintable(program.errorString()));
            QTRY_VERIFY2_WITH_TIMEOUT(
                !shownOnWeston(m_weston->protocolLog(), logOffset, QStringLiteral("Form1"))
                     .isEmpty(),
                qPrintable(failure(program)), slowMs);
            QTest::qWait(800); // as the user would, after the window came up
            program.terminate();
            const bool ended = program.waitForFinished(slowMs);
            if (!ended)
                program.kill();
            QVERIFY2(ended,
                     qPrintable(QStringLiteral("run %1 of %2 did not end").arg(run + 1).arg(runs)));
            QCOMPARE(program.exitStatus(), QProcess::NormalExit);
            QCOMPARE(program.exitCode(), 0);
        }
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
