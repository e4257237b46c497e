// SPDX-License-Identifier: GPL-3.0-or-later
// The log's menu with the program's capture behind it: the window with the real control on a
// pseudo-terminal mapped as COM2, the test as the far end of the line. The capture and the saved
// log are pointed at each kind of file a user may name.
#include "CaptureFile.h"
#include "FileTargets.h"
#include "PtyPair.h"
#include "SessionCapture.h"
#include "Typing.h"
#include "Unit1_1.h"
#include "serial/CommConstants.h"
#include "serial/control/Registration.h"
#include "toolkit/Application.h"
#include "toolkit/LogMenu.h"
#include "toolkit/Memo.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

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
        menu->setFileQuestion([this](QWidget *, const QString &title, bool appending) {
            questions << title + (appending ? QStringLiteral(", appending") : QString());
            return path;
        });
    }

    // The log's menu as a right click in the log opens it; closed, it deletes itself.
    QMenu *openMenu()
    {
        QWidget *area = form.Memo1->viewport();
        const QPoint at(5, 5);
        QContextMenuEvent click(QContextMenuEvent::Mouse, at, area->mapToGlobal(at));
        QCoreApplication::sendEvent(area, &click);
        return qobject_cast<QMenu *>(QApplication::activePopupWidget());
    }
    // Chooses the entry `text` of a menu just opened, which then closes.
    void choose(const QString &text)
    {
        QPointer<QMenu> shown = openMenu();
        QVERIFY(shown);
        const auto closing = qScopeGuard([&shown] {
            if (shown)
                shown->close();
        });
        QAction *action = entry(shown, text);
        QVERIFY2(action, qPrintable(text));
        action->trigger();
        // The entry acts once the loop comes round again.
        QCoreApplication::sendPostedEvents(menu, QEvent::MetaCall);
    }
    bool captureChecked()
    {
        QMenu *shown = openMenu();
        const bool checked = shown && entry(shown, LogMenu::captureText)->isChecked();
        if (shown)
            shown->close();
        return checked;
    }
    void send(const QString &text)
    {
        typeMessage(form, text);
        form.Button4->click();
    }

    TForm1 form;
    LogMenu *menu;
    QString path;
    QStringList questions; // the titles of the file questions asked, in order
};

mode_t modeOf(const QString &path)
{
    struct stat status {};
    ::stat(QFile::encodeName(path).constData(), &status);
    return status.st_mode & 07777;
}

// A descriptor the test holds, closed when it goes.
struct Descriptor {
    int fd = -1;
    ~Descriptor() { close(); }
    void close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

// The kinds of file a user may name, as the rows of the tables below make them.
enum class Target {
    RegularFile,
    FifoWithoutReader,
    FifoWhoseReaderStops,
    PipeWhoseReaderExits,
    Socket,
    CharacterDevice,
    FullDisk,
    MissingFolder,
    Folder,
};

// A file of the kind `target` in a folder of its own, for the capture or the saved log to be
// pointed at, and what the test holds of it. Device nodes and a disk that fills are made on a
// file system of the test's own (PrivateTmpfs), and only by root.
struct TargetFile {
    explicit TargetFile(Target target) : kind(target), dir(folder.path())
    {
        const auto made = [this](int result, const char *what) {
            if (result != 0)
                error = QStringLiteral("cannot make the %1: %2")
                            .arg(QLatin1String(what), QString::fromLocal8Bit(strerror(errno)));
        };
        made(!folder.isValid(), "folder");
        if (target == Target::CharacterDevice || target == Target::FullDisk) {
            disk.emplace(dir.path(), 64 * 1024);
            if (!disk->isValid()) {
                skip = disk->error();
                return;
            }
        }
        switch (target) {
        case Target::RegularFile:
            path = dir.filePath(QStringLiteral("session.file"));
            break;
        case Target::FifoWithoutReader:
        case Target::FifoWhoseReaderStops:
            path = dir.filePath(QStringLiteral("fifo"));
            made(::mkfifo(encoded(), 0600), "FIFO");
            if (target == Target::FifoWhoseReaderStops) {
                reader.fd = ::open(encoded(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                // The smallest a pipe can be, so that a little fills it.
                capacity = reader.fd < 0 ? -1 : ::fcntl(reader.fd, F_SETPIPE_SZ, 4096);
                made(capacity <= 0, "reader");
                // The test's own, to fill it.
                writer.fd = ::open(encoded(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                made(writer.fd < 0, "writer");
            }
            break;
        case Target::PipeWhoseReaderExits: {
            int ends[2];
            made(::pipe2(ends, O_CLOEXEC), "pipe");
            reader.fd = ends[0];
            writer.fd = ends[1];
            path = QStringLiteral("/proc/%1/fd/%2").arg(::getpid()).arg(writer.fd);
            break;
        }
        case Target::Socket: {
            path = dir.filePath(QStringLiteral("socket"));
            writer.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, encoded(), sizeof address.sun_path - 1);
            made(::bind(writer.fd, reinterpret_cast<sockaddr *>(&address), sizeof address),
                 "socket");
            break;
        }
        case Target::CharacterDevice:
            // A node of its own with /dev/full's numbers: every write fails with ENOSPC.
            path = dir.filePath(QStringLiteral("full"));
            made(::mknod(encoded(), S_IFCHR | 0600, makedev(1, 7)), "device node");
            break;
        case Target::FullDisk: {
            path = dir.filePath(QStringLiteral("session.file"));
            // What is left free is two pages, 8 KB.
            QFile filler(dir.filePath(QStringLiteral("filler")));
            made(!filler.open(QIODevice::WriteOnly) ||
                     filler.write(QByteArray(56 * 1024, 'f')) != 56 * 1024 || !filler.flush(),
                 "filler");
            break;
        }
        case Target::MissingFolder:
            path = dir.filePath(QStringLiteral("missing/session.file"));
            break;
        case Target::Folder:
            path = dir.filePath(QStringLiteral("folder"));
            made(!dir.mkdir(QStringLiteral("folder")), "folder");
            break;
        }
    }

    // Whether the row can go on; else it is skipped where its file cannot be made here, or
    // fails where making it failed.
    bool ready() const
    {
        if (!skip.isEmpty())
            QTest::qSkip(qPrintable(skip), __FILE__, __LINE__);
        else if (!error.isEmpty())
            QTest::qFail(qPrintable(error), __FILE__, __LINE__);
        return skip.isEmpty() && error.isEmpty();
    }
    const char *encoded()
    {
        m_encoded = QFile::encodeName(path);
        return m_encoded.constData();
    }
    // Bytes the FIFO holds for its reader.
    int held() const
    {
        int count = -1;
        ::ioctl(reader.fd, FIONREAD, &count);
        return count;
    }
    // Fills the FIFO with all it takes: every write into it waits from then on.
    bool fill() const { return fillPipe(writer.fd, reader.fd, capacity); }
    // What is in the folder, but the regular file the row is to write.
    QStringList others() const
    {
        QStringList state = folderState(dir.path());
        if (kind == Target::RegularFile || kind == Target::FullDisk)
            state.removeIf([this](const QString &entry) { return entry.startsWith(path + u' '); });
        return state;
    }

    QTemporaryDir folder;
    Target kind;
    QDir dir;
    std::optional<PrivateTmpfs> disk;
    QString path;
    Descriptor reader;
    Descriptor writer;
    int capacity = 0; // of the FIFO
    QString skip;     // why the row cannot run here
    QString error;    // why the file could not be made
    QByteArray m_encoded;
};

// A row of the tables of targets: the file of the kind its column "target" names, and the
// window with the session's capture behind it on a line of its own.
struct TargetRow {
    explicit TargetRow(serial::Capture &serialCapture)
        : file(rowTarget()), capture(serialCapture), window(capture)
    {
    }
    static Target rowTarget()
    {
        QFETCH(int, target);
        return Target(target);
    }

    TargetFile file;
    PtyPair line;
    SessionCapture capture;
    Window window;
};

} // namespace

class TestCaptureMenu : public QObject {
    Q_OBJECT

    QStringList m_reports;
    QTemporaryDir m_dir;
    serial::Capture m_serialCapture; // what the program's start-up hands the controls

    // The window answers: what is typed goes out on the line, and a reply shows in the log
    // (after the end of a flood, when one is still coming in).
    void exchange(Window &window, PtyPair &line, const QString &word)
    {
        window.send(word);
        QCOMPARE(line.read(word.size()), word.toUtf8());
        const QString reply = word.toUpper();
        line.write(reply.toUtf8());
        QTRY_VERIFY_WITH_TIMEOUT(window.form.Memo1->toPlainText().endsWith(reply),
                                 arrivalTimeoutMs);
    }
    // The one report there is, holding the target's name and each of `answer`; or none.
    void checkAnswer(const QString &path, const QStringList &answer)
    {
        if (answer.isEmpty()) {
            QVERIFY2(m_reports.isEmpty(), qPrintable(m_reports.join(u'\n')));
            return;
        }
        QCOMPARE(m_reports.size(), 1);
        QVERIFY2(m_reports.first().contains(path), qPrintable(m_reports.first()));
        for (const QString &text : answer)
            QVERIFY2(m_reports.first().contains(text), qPrintable(m_reports.first()));
    }

private slots:
    void initTestCase()
    {
        serial::registerCommControl(automation::ClassRegistry::instance(), m_serialCapture);
        toolkit::Application::setErrorReporter(
            [this](const QString &, const QString &text) { m_reports.append(text); });
    }

    void cleanupTestCase() { toolkit::Application::setErrorReporter({}); }

    void init() { m_reports.clear(); }

    void theStandardEntriesComeFirst()
    {
        SessionCapture capture(m_serialCapture);
        Window window(capture);
        std::unique_ptr<QMenu> standard(window.form.Memo1->createStandardContextMenu());
        QPointer<QMenu> menu = window.openMenu();
        QVERIFY(menu);
        const auto closing = qScopeGuard([&menu] {
            if (menu)
                menu->close();
        });
        QStringList expected;
        for (const QAction *action : standard->actions())
            expected << action->text();
        expected << QString() << LogMenu::captureText << LogMenu::saveText << QString()
                 << LogMenu::timesText;
        QStringList texts;
        for (const QAction *action : menu->actions())
            texts << action->text();
        QCOMPARE(texts, expected);
        QVERIFY(entry(menu, LogMenu::captureText)->isCheckable());
        QVERIFY(!entry(menu, LogMenu::captureText)->isChecked());
        QVERIFY(entry(menu, LogMenu::timesText)->isCheckable());
        QVERIFY(!entry(menu, LogMenu::timesText)->isChecked());
        QCOMPARE(window.form.Memo1->contextMenuPolicy(), Qt::CustomContextMenu);
        menu->close();
        QTRY_VERIFY(!menu); // a closed menu goes
    }

    void captureFromTheMenuRecordsTheExchangeUntilChosenAgain()
    {
        PtyPair line;
        SessionCapture capture(m_serialCapture);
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
        QCOMPARE(window.questions, QStringList{QStringLiteral("Capture to File, appending")});
    }

    void saveLogWritesWhatTheLogShowsAsUtf8()
    {
        SessionCapture capture(m_serialCapture);
        Window window(capture);
        window.form.Memo1->appendLine(QStringLiteral("Receive>>>\u4e2d\u00e9"));
        window.form.Memo1->appendLine(QStringLiteral("Receive>>>\ufffd"));
        window.path = m_dir.filePath(QStringLiteral("log.txt"));
        window.choose(LogMenu::saveText);
        QFile saved(window.path);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(),
                 QByteArray("Receive>>>\xe4\xb8\xad\xc3\xa9\nReceive>>>\xef\xbf\xbd\n"));
        QCOMPARE(modeOf(window.path), 0600u); // the user's alone, as a capture is

        window.path = m_dir.filePath(QStringLiteral("missing/log.txt"));
        window.choose(LogMenu::saveText);
        QCOMPARE(m_reports.size(), 1);
        QVERIFY2(m_reports.first().contains(window.path), qPrintable(m_reports.first()));
        QCOMPARE(window.questions, QStringList(2, QStringLiteral("Save Log As")));
    }

    // While times are shown, each line is saved behind its time and a tab; a line without one
    // behind the tab alone. Show Times switches them.
    void saveLogWritesTheTimesWhileShown()
    {
        SessionCapture capture(m_serialCapture);
        Window window(capture);
        toolkit::Memo &log = *window.form.Memo1;
        window.choose(LogMenu::timesText);
        QVERIFY(log.timesShown());
        const QDateTime at(QDate(2026, 12, 16), QTime(13, 20, 1, 123));
        log.appendLine(QStringLiteral("Receive>>>a"),
                       toolkit::LineStamp{std::chrono::system_clock::time_point(
                                              std::chrono::milliseconds(at.toMSecsSinceEpoch())),
                                          std::chrono::microseconds(12'300)});
        log.appendLine(QStringLiteral("typed"));
        window.path = m_dir.filePath(QStringLiteral("timed.txt"));
        window.choose(LogMenu::saveText);
        window.choose(LogMenu::timesText);
        QVERIFY(!log.timesShown());
        window.path = m_dir.filePath(QStringLiteral("untimed.txt"));
        window.choose(LogMenu::saveText);

        QFile timed(m_dir.filePath(QStringLiteral("timed.txt")));
        QVERIFY(timed.open(QIODevice::ReadOnly));
        QCOMPARE(timed.readAll(), QByteArray("13:20:01.123 +12.3 ms\tReceive>>>a\n\ttyped\n"));
        QFile untimed(m_dir.filePath(QStringLiteral("untimed.txt")));
        QVERIFY(untimed.open(QIODevice::ReadOnly));
        QCOMPARE(untimed.readAll(), QByteArray("Receive>>>a\ntyped\n"));
        QVERIFY(m_reports.isEmpty());
    }

    // Chosen with the mouse, as a user does, an entry whose action fails: the report runs while
    // the menu is still handling the click that closed it, and the menu must outlive that.
    void anEntryClickedThatFailsIsReportedAndTheMenuGoesAfterwards_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("save log") << LogMenu::saveText;
        QTest::newRow("capture") << LogMenu::captureText;
    }
    void anEntryClickedThatFailsIsReportedAndTheMenuGoesAfterwards()
    {
        QFETCH(QString, text);
        SessionCapture capture(m_serialCapture);
        Window window(capture);
        window.form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window.form));
        window.form.Memo1->appendLine(QStringLiteral("Receive>>>one"));
        window.path = m_dir.filePath(QStringLiteral("missing/file.txt"));
        QPointer<QMenu> menu = window.openMenu();
        QVERIFY(menu);
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        QAction *action = entry(menu, text);
        QVERIFY(action);
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
        QTRY_COMPARE(m_reports.size(), 1);
        QVERIFY2(m_reports.first().contains(window.path), qPrintable(m_reports.first()));
        QTRY_VERIFY(!menu);
        QVERIFY(!capture.capturing());
        window.form.Memo1->appendLine(QStringLiteral("Receive>>>two"));
        window.form.Memo1->addWaitingLines();
        QVERIFY(window.form.Memo1->toPlainText().endsWith(QLatin1String("Receive>>>two")));
    }

    void aFailingCaptureIsReportedOnceAndTheWindowGoesOn()
    {
        PtyPair line;
        SessionCapture capture(m_serialCapture);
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
        SessionCapture capture(m_serialCapture);
        const QString path = m_dir.filePath(QStringLiteral("no/such/folder.capture"));
        capture.startLater(path);
        QVERIFY(!capture.capturing());
        QVERIFY(m_reports.isEmpty()); // not before the event loop runs
        QTRY_COMPARE_WITH_TIMEOUT(m_reports.size(), 1, arrivalTimeoutMs);
        QVERIFY2(m_reports.first().contains(path) &&
                     m_reports.first().contains(QLatin1String("No such file or directory")),
                 qPrintable(m_reports.first()));
    }

    // The capture pointed at each kind of file: what the program answers, once; that the window
    // answers all along; that nothing but the capture's own file changes.
    void captureTargets_data()
    {
        QTest::addColumn<int>("target");
        QTest::addColumn<QStringList>("answer"); // in the one report; none when empty
        const auto row = [](const char *name, Target target, const QStringList &answer) {
            QTest::newRow(name) << int(target) << answer;
        };
        row("regular file", Target::RegularFile, {});
        row("FIFO without reader", Target::FifoWithoutReader,
            {QStringLiteral("no program reads this FIFO")});
        row("FIFO whose reader stops", Target::FifoWhoseReaderStops,
            {QStringLiteral("did not take what waited within 2 s"),
             QStringLiteral("records were lost")});
        row("pipe whose reader exits", Target::PipeWhoseReaderExits,
            {QStringLiteral("nothing reads it any more"), QStringLiteral("Broken pipe")});
        row("socket", Target::Socket, {QStringLiteral("it is a socket")});
        row("character device", Target::CharacterDevice,
            {QStringLiteral("No space left on device")});
        row("full disk", Target::FullDisk, {QStringLiteral("No space left on device")});
        row("missing folder", Target::MissingFolder, {QStringLiteral("No such file or directory")});
        row("folder", Target::Folder, {QStringLiteral("Is a directory")});
    }
    void captureTargets()
    {
        QFETCH(QStringList, answer);
        TargetRow row(m_serialCapture);
        auto &[file, line, capture, window] = row;
        if (!file.ready())
            return;
        const QStringList others = file.others();

        window.path = file.path;
        window.choose(LogMenu::captureText);
        window.form.Button1->click();
        exchange(window, line, QStringLiteral("one"));
        if (file.kind == Target::PipeWhoseReaderExits)
            file.reader.close();
        // What comes next waits in a FIFO that holds all it takes. (A write that would wait is
        // no sign of that: it would once the FIFO held the first record.)
        if (file.kind == Target::FifoWhoseReaderStops)
            QVERIFY(file.fill());
        if (file.kind == Target::FullDisk) {
            // More than the disk takes.
            line.write(QByteArray("0123456789abcdef\r\n").repeated(2000));
            QTRY_VERIFY_WITH_TIMEOUT(!m_reports.isEmpty(), arrivalTimeoutMs);
        }
        exchange(window, line, QStringLiteral("two"));
        // Written, or failed, in the file by now.
        QTest::qWait(int(serial::captureWriteDelay.count()) * 2);
        if (capture.capturing())
            window.choose(LogMenu::captureText);
        QVERIFY(!window.captureChecked());
        exchange(window, line, QStringLiteral("three"));
        QTRY_VERIFY_WITH_TIMEOUT(!answer.isEmpty() == !m_reports.isEmpty(), arrivalTimeoutMs);
        QCoreApplication::sendPostedEvents();
        checkAnswer(file.path, answer);
        QCOMPARE(file.others(), others);

        if (file.kind == Target::RegularFile || file.kind == Target::FullDisk) {
            const CaptureFile written(file.path);
            QVERIFY2(written.problems.isEmpty(), qPrintable(written.problems.join(u'\n')));
            QCOMPARE(modeOf(file.path), 0600u);
            if (file.kind == Target::RegularFile) {
                QCOMPARE(written.tx, QByteArray("onetwo"));
                QCOMPARE(written.rx, QByteArray("ONETWO"));
            } else {
                // Cut back to its last whole record; the next capture appended after it, once
                // there is room, begins on a line of its own.
                QVERIFY(written.text.size() > 4096);
                QVERIFY(QFile::remove(file.dir.filePath(QStringLiteral("filler"))));
                window.choose(LogMenu::captureText);
                exchange(window, line, QStringLiteral("four"));
                window.choose(LogMenu::captureText);
                const CaptureFile appended(file.path);
                QVERIFY2(appended.problems.isEmpty(), qPrintable(appended.problems.join(u'\n')));
                QVERIFY(appended.text.startsWith(written.text));
                QCOMPARE(appended.records.at(written.records.size()).kind, QByteArray("open"));
                QVERIFY(appended.tx.endsWith("four"));
            }
        }
    }

    // "Save Log As" pointed at each kind of file: saved over a regular file, or into a new one
    // of mode 0600; anything else refused by name and left as it was.
    void saveLogTargets_data()
    {
        QTest::addColumn<int>("target");
        QTest::addColumn<QStringList>("answer");
        const auto row = [](const char *name, Target target, const QStringList &answer) {
            QTest::newRow(name) << int(target) << answer;
        };
        const auto refused = [](const char *kind) {
            return QStringList{
                QStringLiteral("it is %1, not a regular file").arg(QLatin1String(kind))};
        };
        row("regular file", Target::RegularFile, {});
        row("FIFO without reader", Target::FifoWithoutReader, refused("a FIFO or a pipe"));
        row("FIFO whose reader stops", Target::FifoWhoseReaderStops, refused("a FIFO or a pipe"));
        row("pipe whose reader exits", Target::PipeWhoseReaderExits, refused("a FIFO or a pipe"));
        row("socket", Target::Socket, refused("a socket"));
        row("character device", Target::CharacterDevice, refused("a character device"));
        row("full disk", Target::FullDisk, {QStringLiteral("No space left on device")});
        row("missing folder", Target::MissingFolder, {QStringLiteral("No such file or directory")});
        row("folder", Target::Folder, refused("a folder"));
    }
    void saveLogTargets()
    {
        QFETCH(QStringList, answer);
        TargetRow row(m_serialCapture);
        auto &[file, line, capture, window] = row;
        if (!file.ready())
            return;
        const QByteArray before("kept as it was\n");
        if (file.kind == Target::RegularFile || file.kind == Target::FullDisk) {
            QFile old(file.path);
            QVERIFY(old.open(QIODevice::WriteOnly) && old.write(before) == before.size());
            old.close();
            QVERIFY(old.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                       QFileDevice::ReadGroup));
        }
        if (file.kind == Target::PipeWhoseReaderExits)
            file.reader.close();
        const QStringList others = file.others();

        window.form.Button1->click();
        exchange(window, line, QStringLiteral("one"));
        // Larger than what the full disk has left.
        for (int i = 0; i < 1000; ++i)
            window.form.Memo1->appendLine(QStringLiteral("line %1 of the log").arg(i));
        window.form.Memo1->addWaitingLines();
        const QByteArray text = window.form.Memo1->toPlainText().toUtf8() + '\n';
        window.path = file.path;
        window.choose(LogMenu::saveText);
        exchange(window, line, QStringLiteral("two"));
        checkAnswer(file.path, answer);
        QCOMPARE(file.others(), others);

        if (file.kind == Target::RegularFile || file.kind == Target::FullDisk) {
            QFile saved(file.path);
            QVERIFY(saved.open(QIODevice::ReadOnly));
            QCOMPARE(saved.readAll(), file.kind == Target::RegularFile ? text : before);
            QCOMPARE(modeOf(file.path), 0640u);
        }
        if (file.kind == Target::FifoWhoseReaderStops)
            QCOMPARE(file.held(), 0);
    }
};

QTEST_MAIN(TestCaptureMenu)
#include "tst_capturemenu.moc"
