// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

#include <pwd.h>
#include <unistd.h>

// Private Wayland compositors for a test or a benchmark, each with a runtime folder and a
// socket of its own, ended by their process id. A client reaches one by the absolute path of
// its socket in WAYLAND_DISPLAY.

namespace wayland_fixture {

inline constexpr int slowMs = 60000; // a loaded machine starts a compositor slowly

// Waits until `process` made a file matching `pattern` in `folder`; its path, or "" when the
// process ended or the time ran out first.
inline QString waitForFile(QProcess &process, const QString &folder, const QString &pattern)
{
    const QDeadlineTimer deadline(slowMs);
    if (!process.waitForStarted(slowMs))
        return {};
    while (!deadline.hasExpired() && process.state() == QProcess::Running) {
        const QStringList found = QDir(folder).entryList({pattern}, QDir::System | QDir::Files);
        if (!found.isEmpty())
            return QDir(folder).filePath(found.first());
        QThread::msleep(20);
    }
    return {};
}

// The environment for a compositor of our own: none of the session's displays, so that it
// does not open a window on them.
inline QProcessEnvironment compositorEnvironment(const QString &runtime)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "SWAYSOCK"})
        env.remove(QLatin1String(name));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    return env;
}

// weston with its headless back end and its desktop shell, which leaves the frame of a window
// to its client. It logs the protocol: what each client asks and is told.
class Weston {
public:
    Weston()
    {
        if (!m_runtime.isValid())
            return;
        m_log = m_runtime.filePath(QStringLiteral("weston.log"));
        m_process.setProcessEnvironment(compositorEnvironment(m_runtime.path()));
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(m_runtime.filePath(QStringLiteral("weston.err")));
        m_process.start(
            QStringLiteral("weston"),
            {QStringLiteral("--backend=headless-backend.so"), QStringLiteral("--socket=serialtry"),
             QStringLiteral("--no-config"), QStringLiteral("--idle-time=0"),
             QStringLiteral("--logger-scopes=log,proto"), QStringLiteral("--log=") + m_log});
        m_display = waitForFile(m_process, m_runtime.path(), QStringLiteral("serialtry"));
    }
    ~Weston()
    {
        m_process.terminate();
        m_process.waitForFinished(slowMs);
    }
    QString display() const { return m_display; } // "" when it did not start
    QString protocolLog() const { return m_log; }

private:
    QTemporaryDir m_runtime; // made with mode 0700, as a runtime folder must be
    QProcess m_process;
    QString m_display;
    QString m_log;
};

// sway with its headless back end and software rendering, which frames every window itself.
// It floats windows, so that each keeps the size it asks for. sway refuses to run as root; then
// it runs as the user nobody.
class Sway {
public:
    Sway()
    {
        if (!m_runtime.isValid())
            return;
        QFile config(m_runtime.filePath(QStringLiteral("config")));
        if (!config.open(QIODevice::WriteOnly) ||
            config.write("output HEADLESS-1 resolution 1280x1024\n"
                         "for_window [app_id=\".*\"] floating enable\n") < 0)
            return;
        config.close();
        QProcessEnvironment env = compositorEnvironment(m_runtime.path());
        env.insert(QStringLiteral("HOME"), m_runtime.path());
        env.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
        env.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
        env.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
        m_process.setProcessEnvironment(env);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(m_runtime.filePath(QStringLiteral("sway.err")));
        QString program = QStringLiteral("sway");
        QStringList arguments{QStringLiteral("-c"), config.fileName()};
        if (::geteuid() == 0) {
            const passwd *nobody = ::getpwnam("nobody");
            if (!nobody || ::chown(QFile::encodeName(m_runtime.path()).constData(), nobody->pw_uid,
                                   nobody->pw_gid) != 0)
                return;
            arguments =
                QStringList{QStringLiteral("--reuid=%1").arg(nobody->pw_uid),
                            QStringLiteral("--regid=%1").arg(nobody->pw_gid),
                            QStringLiteral("--clear-groups"), QStringLiteral("--"), program} +
                arguments;
            program = QStringLiteral("setpriv");
        }
        m_process.start(program, arguments);
        m_ipc = waitForFile(m_process, m_runtime.path(), QStringLiteral("sway-ipc.*.sock"));
        if (!m_ipc.isEmpty())
            m_display = waitForFile(m_process, m_runtime.path(), QStringLiteral("wayland-?"));
    }
    ~Sway()
    {
        m_process.terminate();
        m_process.waitForFinished(slowMs);
    }
    QString display() const { return m_display; } // "" when it did not start
    QString ipcSocket() const { return m_ipc; }

private:
    QTemporaryDir m_runtime;
    QProcess m_process;
    QString m_display;
    QString m_ipc;
};

} // namespace wayland_fixture
