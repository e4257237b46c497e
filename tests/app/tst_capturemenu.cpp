// SPDX-License-Identifier: GPL-3.0-or-later
// The log's menu with the program's capture behind it: the window with the real control on a
// pseudo-terminal mapped as COM2, the test as the far end of the line.
#include "CaptureFile.h"
#include "PtyPair.h"
#include "SessionCapture.h"
#include "Typing.h"
#include "Unit1_1.h"
#include "serial/Registration.h"
#include "toolkit/Application.h"
#include "toolkit/LogMenu.h"
#include "toolkit/Memo.h"

#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using toolkit::LogMenu;

namespace {

QAction *entry(QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

// The window with the log's menu, answering its file questions with `path`.
struct Window {
    explicit Window(SessionCapture &capture) : menu(new LogMenu(form.Memo1, &capture))
    {
        menu->setFileQuestion([this](QWidget *, const QString &, bool) { return path; });
    }

    // Chooses the menu's entry as the user would, from a menu just opened.
    void choose(const QString &text)
    {
        std::unique_ptr<QMenu> shown(menu->createMenu({}));
        QAction *action = entry(shown.get(), text);
        QVERIFY2(action, qPrintable(text));
        action->trigger();
    }
    bool captureChecked()
    {
        std::unique_ptr<QMenu> shown(menu->createMenu({}));
        return entry(shown.get(), LogMenu::captureText)->isChecked();
    }
    void send(const QString &text)
    {
        typeMessage(form, text);
        form.Button4->click();
    }

    TForm1 form;
    LogMenu *menu;
    QString path;
};

} // namespace

class TestCaptureMenu : public QObject {
    Q_OBJECT

    QStringList m_reports;
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        serial::registerCommControl();
        toolkit::Application::setErrorReporter(
            [this](const QString &, const QString &text) { m_reports.append(text); });
    }

    void cleanupTestCase() { toolkit::Application::setErrorReporter({}); }

    void init() { m_reports.clear(); }

    void theStandardEntriesComeFirst()
    {
        SessionCapture capture;
        Window window(capture);
        std::unique_ptr<QMenu> standard(window.form.Memo1->createStandardContextMenu());
        std::unique_ptr<QMenu> menu(window.menu->createMenu({}));
        QStringList expected;
        for (const QAction *action : standard->actions())
            expected << action->text();
        expected << QString() << LogMenu::captureText << LogMenu::saveText;
        QStringList texts;
        for (const QAction *action : menu->actions())
            texts << action->text();
        QCOMPARE(texts, expected);
        QVERIFY(entry(menu.get(), LogMenu::captureText)->isCheckable());
        QVERIFY(!entry(menu.get(), LogMenu::captureText)->isChecked());
        QCOMPARE(window.form.Memo1->contextMenuPolicy(), Qt::CustomContextMenu);
    }

    void captureFromTheMenuRecordsTheExchangeUntilChosenAgain()
    {
        PtyPair line;
        SessionCapture capture;
        Window window(capture);
        window.path = m_dir.filePath(QStringLiteral("menu.capture"));
        window.choose(LogMenu::captureText);
        QVERIFY(window.captureChecked());

        window.form.Button1->click();
        window.send(QStringLiteral("ping"));
        QCOMPARE(line.read(4), QByteArray("ping"));
        line.write("pong");
        QTRY_COMPARE_WITH_TIMEOUT(window.form.Memo1->toPlainText(),
                                  QStringLiteral("Receive>>>pong"), arrivalTimeoutMs);
        window.choose(LogMenu::captureText);
        QVERIFY(!window.captureChecked());
        window.send(QStringLiteral("after"));
        QCOMPARE(line.read(5), QByteArray("after"));

        const CaptureFile file(window.path);
        QVERIFY2(file.problems.isEmpty(), qPrintable(file.problems.join(u'\n')));
        QCOMPARE(file.kinds(), (QList<QByteArray>{"open", "tx", "rx"}));
        QCOMPARE(file.tx, QByteArray("ping"));
        QCOMPARE(file.rx, QByteArray("pong"));
        QVERIFY(m_reports.isEmpty());
    }

    void saveLogWritesWhatTheLogShowsAsUtf8()
    {
        SessionCapture capture;
        Window window(capture);
        window.form.Memo1->appendLine(QStringLiteral("Receive>>>\u4e2d\u00e9"));
        window.form.Memo1->appendLine(QStringLiteral("Receive>>>\ufffd"));
        window.path = m_dir.filePath(QStringLiteral("log.txt"));
        window.choose(LogMenu::saveText);
        QFile saved(window.path);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(),
                 QByteArray("Receive>>>\xe4\xb8\xad\xc3\xa9\nReceive>>>\xef\xbf\xbd\n"));

        window.path = m_dir.filePath(QStringLiteral("missing/log.txt"));
        window.choose(LogMenu::saveText);
        QCOMPARE(m_reports.size(), 1);
        QVERIFY2(m_reports.first().contains(window.path), qPrintable(m_reports.first()));
    }

    void aFailingCaptureIsReportedOnceAndTheWindowGoesOn()
    {
        PtyPair line;
        SessionCapture capture;
        Window window(capture);
        window.path = QStringLiteral("/dev/full");
        window.choose(LogMenu::captureText);
        window.form.Button1->click();
        window.send(QStringLiteral("one"));
        QCOMPARE(line.read(3), QByteArray("one"));
        QTRY_COMPARE_WITH_TIMEOUT(m_reports.size(), 1, arrivalTimeoutMs);
        QVERIFY2(m_reports.first().contains(QLatin1String("/dev/full")) &&
                     m_reports.first().contains(QLatin1String("No space left on device")),
                 qPrintable(m_reports.first()));
        QVERIFY(!window.captureChecked());

        window.send(QStringLiteral("two"));
        QCOMPARE(line.read(3), QByteArray("two"));
        line.write("ack");
        QTRY_COMPARE_WITH_TIMEOUT(window.form.Memo1->toPlainText(), QStringLiteral("Receive>>>ack"),
                                  arrivalTimeoutMs);
        capture.stopCapture();
        QCoreApplication::sendPostedEvents();
        QCOMPARE(m_reports.size(), 1);
    }

    void aCommandLineCaptureThatCannotStartIsReportedOverTheWindow()
    {
        SessionCapture capture;
        const QString path = m_dir.filePath(QStringLiteral("no/such/folder.capture"));
        capture.startLater(path);
        QVERIFY(!capture.capturing());
        QVERIFY(m_reports.isEmpty()); // not before the event loop runs
        QTRY_COMPARE_WITH_TIMEOUT(m_reports.size(), 1, arrivalTimeoutMs);
        QVERIFY2(m_reports.first().contains(path) &&
                     m_reports.first().contains(QLatin1String("No such file or directory")),
                 qPrintable(m_reports.first()));
    }
};

QTEST_MAIN(TestCaptureMenu)
#include "tst_capturemenu.moc"
