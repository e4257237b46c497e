// SPDX-License-Identifier: GPL-3.0-or-later
// The line that went, when the system gives no watch for its name: the test runs in a user
// namespace of its own, whose limits of inotify instances and watches it sets (the kernel
// counts them per namespace), so that the rest of the machine keeps its own.
#include "ReturnFixture.h"
#include "Warnings.h"

#include <QCoreApplication>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

using State = serial::ReturningLine::State;

namespace {

bool writeFile(const char *path, const QByteArray &text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, text.constData(), size_t(text.size())) == text.size();
    ::close(fd);
    return written;
}

// Enters a user namespace of this process's own, the same user inside; "" when it did, else
// why not. Only a process with a single thread may, so this comes before Qt starts any.
QString enterOwnUserNamespace()
{
    const QByteArray uid = QByteArray::number(geteuid());
    const QByteArray gid = QByteArray::number(getegid());
    if (unshare(CLONE_NEWUSER) != 0)
        return QStringLiteral("no user namespace of its own: %1").arg(strerror(errno));
    if (!writeFile("/proc/self/setgroups", "deny") ||
        !writeFile("/proc/self/uid_map", uid + ' ' + uid + " 1\n") ||
        !writeFile("/proc/self/gid_map", gid + ' ' + gid + " 1\n"))
        return QStringLiteral("cannot map the user into its namespace: %1").arg(strerror(errno));
    return {};
}

// The namespace's limit `name` of inotify instances or watches.
bool setLimit(const QByteArray &name, int value)
{
    return writeFile("/proc/sys/user/" + name, QByteArray::number(value));
}

} // namespace

class TestReturnUnwatched : public QObject {
    Q_OBJECT

public:
    explicit TestReturnUnwatched(QString notInNamespace)
        : m_notInNamespace(std::move(notInNamespace))
    {
    }

private:
    QString m_notInNamespace;

private slots:
    void init()
    {
        if (!m_notInNamespace.isEmpty())
            QSKIP(qPrintable(m_notInNamespace));
    }
    void cleanup()
    {
        setLimit("max_inotify_instances", 128);
        setLimit("max_inotify_watches", 8192);
    }

    void lookedAtOnceASecond_data()
    {
        QTest::addColumn<QByteArray>("limit");
        QTest::addColumn<QString>("reason");
        QTest::newRow("inotify instances used up")
            << QByteArray("max_inotify_instances") << QString::fromLocal8Bit(strerror(EMFILE));
        QTest::newRow("inotify watches used up")
            << QByteArray("max_inotify_watches") << QString::fromLocal8Bit(strerror(ENOSPC));
    }
    // No watch can be had when the device goes: the window and stderr say so, and the name is
    // looked at once a second, which finds the device when it is back.
    void lookedAtOnceASecond()
    {
        QFETCH(QByteArray, limit);
        QFETCH(QString, reason);
        ReturnFixture f;
        QVERIFY(f.isValid());
        Warnings warnings;
        PtyPair first(9);
        QVERIFY(first.isValid());
        f.openOn(first);
        QVERIFY2(setLimit(limit, 0), strerror(errno));
        first.disconnect();
        QTRY_COMPARE_WITH_TIMEOUT(f.state(), State::Away, arrivalTimeoutMs);
        QCOMPARE(f.line().awayText(),
                 QStringLiteral("COM2 is away; it will be opened again when it returns (no "
                                "watch can be had: its name is looked at once a second)"));
        QCOMPARE(f.awayChanges(), 1);
        QCOMPARE(warnings.count(QStringLiteral("Cannot watch %1 for the device's return: %2; its "
                                               "name is looked at once a second until a watch "
                                               "can be had")
                                    .arg(f.name(), reason)),
                 1);
        QCOMPARE(inotifyWatches().size(), 0);

        PtyPair second(9);
        QVERIFY(second.isValid());
        f.pointNameAt(second.slavePath());
        QTRY_COMPARE_WITH_TIMEOUT(f.state(), State::Open, arrivalTimeoutMs);
        QCOMPARE(ReturnFixture::speedOf(second), speed_t(B19200));
    }

    // Once a watch can be had again, the name is watched and no longer looked at; the window's
    // title says so.
    void watchedAgainOnceItCanBe()
    {
        ReturnFixture f;
        QVERIFY(f.isValid());
        Warnings warnings;
        PtyPair first(9);
        QVERIFY(first.isValid());
        f.openOn(first);
        QVERIFY2(setLimit("max_inotify_instances", 0), strerror(errno));
        first.disconnect();
        QTRY_COMPARE_WITH_TIMEOUT(f.awayChanges(), 1, arrivalTimeoutMs);
        QVERIFY(f.line().awayText().contains(QStringLiteral("no watch can be had")));

        QVERIFY(setLimit("max_inotify_instances", 128));
        QTRY_COMPARE_WITH_TIMEOUT(f.awayChanges(), 2, arrivalTimeoutMs);
        QCOMPARE(f.line().awayText(),
                 QStringLiteral("COM2 is away; it will be opened again when it returns"));
        QCOMPARE(warnings.count(QStringLiteral("COM2 (%1) is watched for again").arg(f.name())), 1);
        QVERIFY(!inotifyWatches().isEmpty());

        PtyPair second(9);
        QVERIFY(second.isValid());
        f.pointNameAt(second.slavePath());
        QTRY_COMPARE_WITH_TIMEOUT(f.state(), State::Open, arrivalTimeoutMs);
    }
};

int main(int argc, char *argv[])
{
    const QString notInNamespace = enterOwnUserNamespace();
    QCoreApplication app(argc, argv);
    TestReturnUnwatched test(notInNamespace);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_returnunwatched.moc"
