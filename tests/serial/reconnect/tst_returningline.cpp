// SPDX-License-Identifier: GPL-3.0-or-later
#include "HoldingProcess.h"
#include "ReturnFixture.h"
#include "SpinWatch.h"
#include "Warnings.h"

#include <QCoreApplication>
#include <QTest>

#include <deque>

using serial::ReturningLine;
using State = ReturningLine::State;
using Hold = HoldingProcess::Hold;

Q_DECLARE_METATYPE(HoldingProcess::Hold)

namespace {

// A new pseudo-terminal that has the number `path` had, which the kernel gives the next
// terminal opened once the last descriptor on the old one is closed; nullptr when another
// program opened one first and took it. `spares` keeps the ones opened on the way.
PtyPair *ptyAt(const QString &path, std::deque<PtyPair> &spares)
{
    for (int i = 0; i < 20; ++i) {
        PtyPair &next = spares.emplace_back(9);
        if (!next.isValid())
            return nullptr;
        if (next.slavePath() == path)
            return &next;
    }
    return nullptr;
}

} // namespace

// The line that goes and returns, driven without a window through each of its states: a line
// that comes back under its name, one that is back already when it goes, a pseudo-terminal
// that never comes back and one whose number is given to another, a device another program
// holds until it lets it go, and a hang-up while the receive buffer is full.
class TestReturningLine : public QObject {
    Q_OBJECT

private slots:
    // Open, Away, Open again: what waited in the line that went stays ahead of what comes, the
    // settings go to the new device, and the line says each step once.
    void comesBackUnderItsName()
    {
        ReturnFixture f;
        QVERIFY(f.isValid());
        PtyPair first(9);
        QVERIFY(first.isValid());
        f.openOn(first);
        QCOMPARE(f.state(), State::Open);
        QCOMPARE(f.line().awayText(), QString());
        first.write("abc");
        QTRY_COMPARE_WITH_TIMEOUT(f.line().bytesAvailable(), 3, arrivalTimeoutMs);

        first.disconnect();
        QTRY_COMPARE_WITH_TIMEOUT(f.state(), State::Away, arrivalTimeoutMs);
        QCOMPARE(f.disconnections(), 1);
        QCOMPARE(f.awayChanges(), 1);
        QCOMPARE(f.line().awayText(),
                 QStringLiteral("COM2 is away; it will be opened again when it returns"));
        QCOMPARE(f.line().peek(3), QByteArray("abc"));

        PtyPair second(9);
        QVERIFY(second.isValid());
        f.pointNameAt(second.slavePath());
        QTRY_COMPARE_WITH_TIMEOUT(f.state(), State::Open, arrivalTimeoutMs);
        QCOMPARE(f.returns(), 1);
        QCOMPARE(ReturnFixture::speedOf(second), speed_t(B19200));
        second.write("de");
        QTRY_COMPARE_WITH_TIMEOUT(f.line().bytesAvailable(), 5, arrivalTimeoutMs);
        QCOMPARE(f.line().peek(5), QByteArray("abcde"));
        QCOMPARE(f.disconnections(), 1);
        QCOMPARE(f.awayChanges(), 1);
    }

    // The name leads to the device's successor already when the line goes (the link was made
    // anew just before the old device hung up): the look at the name after the watch is armed
    // finds it, without anything changing afterwards.
    void alreadyBackWhenItGoes()
    {
        ReturnFixture f;
        QVERIFY(f.isValid());
        PtyPair first(9);
        PtyPair second(9);
        QVERIFY(first.isValid() && second.isValid());
        f.pointNameAt(first.slavePath());
        f.open();
        f.pointNameAt(second.slavePath());
        first.disconnect();
        QTRY_COMPARE_WITH_TIMEOUT(f.returns(), 1, arrivalTimeoutMs);
        QCOMPARE(f.state(), State::Open);
        QCOMPARE(ReturnFixture::speedOf(second), speed_t(B19200));
    }

    // A pseudo-terminal named as itself never comes back: the line gives up at once, says so
    // (window and stderr) and does not take the next terminal that gets its number.
    void pseudoTerminalNamedAsItselfIsGivenUp()
    {
        ReturnFixture f;
        std::deque<PtyPair> spares;
        Warnings warnings;
        auto first = std::make_unique<PtyPair>(9);
        QVERIFY(first->isValid());
        const QString path = first->slavePath();
        f.open(path);
        first.reset(); // hung up, and its number free
        QTRY_COMPARE_WITH_TIMEOUT(f.state(), State::GivenUp, arrivalTimeoutMs);
        QCOMPARE(f.awayChanges(), 1);
        QCOMPARE(f.line().awayText(), QStringLiteral("COM2 went away and will not come back by "
                                                     "itself; close it and open it again"));
        QVERIFY(f.line().whyNotThere().contains(QStringLiteral("will not come back by itself")));
        QCOMPARE(warnings.count(QStringLiteral("COM2 (%1) went away and will not come back by "
                                               "itself")
                                    .arg(path)),
                 1);

        PtyPair *next = ptyAt(path, spares);
        if (!next)
            QSKIP("another program took the pseudo-terminal's number first");
        // Nothing is watched that could bring it back, and the new terminal is left as it was.
        QCOMPARE(inotifyWatches().size(), 0);
        QCoreApplication::processEvents();
        QCOMPARE(f.state(), State::GivenUp);
        QCOMPARE(ReturnFixture::speedOf(*next), speed_t(B38400));
    }

    // Behind a link nobody touched, the terminal that took a pseudo-terminal's number is another
    // device under the name: refused, and said so; the link made anew leads to the device meant.
    void pseudoTerminalNumberReusedBehindAnUntouchedLink()
    {
        ReturnFixture f;
        QVERIFY(f.isValid());
        std::deque<PtyPair> spares;
        Warnings warnings;
        auto first = std::make_unique<PtyPair>(9);
        QVERIFY(first->isValid());
        const QString path = first->slavePath();
        f.pointNameAt(path);
        f.open();
        first.reset();
        QTRY_COMPARE_WITH_TIMEOUT(f.state(), State::Away, arrivalTimeoutMs);

        PtyPair *next = ptyAt(path, spares);
        if (!next)
            QSKIP("another program took the pseudo-terminal's number first");
        QTRY_COMPARE_WITH_TIMEOUT(f.state(), State::Refused, arrivalTimeoutMs);
        QCOMPARE(f.line().awayText(),
                 QStringLiteral("COM2 is away, and another device is under its name; it will be "
                                "opened again when its own returns"));
        QCOMPARE(warnings.count(QStringLiteral("a terminal that is not the pseudo-terminal that "
                                               "went; it is left alone")),
                 1);
        QCOMPARE(ReturnFixture::speedOf(*next), speed_t(B38400));

        f.pointNameAt(path);
        QTRY_COMPARE_WITH_TIMEOUT(f.state(), State::Open, arrivalTimeoutMs);
        QCOMPARE(ReturnFixture::speedOf(*next), speed_t(B19200));
    }

    void releasedHolderIsTaken_data()
    {
        QTest::addColumn<Hold>("hold");
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("flock, let go by closing") << Hold::Flock << QByteArray("picocom");
        QTest::newRow("lock file, removed") << Hold::UucpLock << QByteArray("cu");
        QTest::newRow("TIOCEXCL, let go by closing") << Hold::Exclusive << QByteArray("gtkterm");
    }
    // The device comes back held by another program: it is left alone, stderr names the
    // holder, only that device's node is watched for closes (not every close in its folder),
    // and it is taken once the holder lets it go.
    void releasedHolderIsTaken()
    {
        QFETCH(Hold, hold);
        QFETCH(QByteArray, name);
        ReturnFixture f;
        QVERIFY(f.isValid());
        Warnings warnings;
        PtyPair first(9);
        QVERIFY(first.isValid());
        f.openOn(first);
        first.disconnect();
        QTRY_COMPARE_WITH_TIMEOUT(f.state(), State::Away, arrivalTimeoutMs);

        PtyPair second(9);
        QVERIFY(second.isValid());
        HoldingProcess holder(second.slavePath(), hold, name);
        QVERIFY(holder.isValid());
        f.pointNameAt(second.slavePath());
        QTRY_COMPARE_WITH_TIMEOUT(f.state(), State::Refused, arrivalTimeoutMs);
        QCOMPARE(f.line().awayText(), QStringLiteral("COM2 is back but held by another program; "
                                                     "it will be opened when that lets it go"));
        QCOMPARE(warnings.count(QStringLiteral("COM2 (%1) is back, but cannot be opened: the "
                                               "device is in use by %2 (PID %3); it will be tried "
                                               "again when that changes")
                                    .arg(f.name(), QString::fromLatin1(name))
                                    .arg(holder.pid())),
                 1);
        QCOMPARE(ReturnFixture::speedOf(second), speed_t(B38400));
        const quint64 node = inodeOf(second.slavePath());
        int closeWatches = 0;
        for (const InotifyWatch &watch : inotifyWatches()) {
            if ((watch.mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) == 0)
                continue;
            ++closeWatches;
            QCOMPARE(watch.inode, node);
            QCOMPARE(watch.mask & IN_CLOSE_NOWRITE, 0u);
        }
        QCOMPARE(closeWatches, 1);

        holder.release();
        QTRY_COMPARE_WITH_TIMEOUT(f.state(), State::Open, arrivalTimeoutMs);
        QCOMPARE(ReturnFixture::speedOf(second), speed_t(B19200));
        QCOMPARE(f.returns(), 1);
    }

    // The device is back but does not take the settings the line has by then (a pseudo-terminal
    // keeps 8 data bits and no parity): it is refused without trying again and again, and taken
    // once the settings are ones it takes.
    void refusedSettingsAreNotTriedOverAndOver()
    {
        ReturnFixture f;
        QVERIFY(f.isValid());
        PtyPair first(9);
        QVERIFY(first.isValid());
        if (first.takesParityAndCharacterSize())
            QSKIP("this kernel's pseudo-terminals take 7 data bits and parity");
        f.openOn(first);
        first.disconnect();
        QTRY_COMPARE_WITH_TIMEOUT(f.state(), State::Away, arrivalTimeoutMs);
        f.line().setSettings(serial::LineSettings::parse(QStringLiteral("19200,E,7,1")));

        PtyPair second(9);
        QVERIFY(second.isValid());
        SpinWatch watch;
        f.pointNameAt(second.slavePath());
        QTRY_COMPARE_WITH_TIMEOUT(f.state(), State::Refused, arrivalTimeoutMs);
        QCOMPARE(f.line().awayText(), QStringLiteral("COM2 is back but cannot be opened yet; it "
                                                     "will be tried again when it changes"));
        const QString spun = watch.spinning(1000);
        QVERIFY2(spun.isEmpty(), qPrintable(spun));
        // A try closes the device: its closes, and the lock files a try makes, wake nothing.
        for (const InotifyWatch &watch : inotifyWatches())
            QCOMPARE(watch.mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE), 0u);
        QVERIFY(!QFile::exists(HoldingProcess::lockFileOf(second.slavePath())));

        f.line().setSettings(serial::LineSettings::parse(QStringLiteral("19200,N,8,1")));
        QTRY_COMPARE_WITH_TIMEOUT(f.state(), State::Open, arrivalTimeoutMs);
        QCOMPARE(ReturnFixture::speedOf(second), speed_t(B19200));
    }

    // The receive buffer is full and nothing reads: the hang-up is seen all the same, and what
    // waited stays.
    void hangUpSeenWithTheBufferFull()
    {
        ReturnFixture f;
        QVERIFY(f.isValid());
        PtyPair first(9);
        QVERIFY(first.isValid());
        f.pointNameAt(first.slavePath());
        f.open({}, 64);
        first.write(QByteArray(200, 'x'));
        QTRY_COMPARE_WITH_TIMEOUT(f.line().bytesAvailable(), 64, arrivalTimeoutMs);
        // The rest waits in the kernel: nothing is read any more.
        QVERIFY(first.waitUntilHeldForSlave(136));
        first.disconnect();
        QTRY_COMPARE_WITH_TIMEOUT(f.state(), State::Away, arrivalTimeoutMs);
        QCOMPARE(f.disconnections(), 1);
        QCOMPARE(f.line().bytesAvailable(), 64);
    }

    // Without reconnecting, the line that went stays lost, says so once and nothing more, and
    // takes nothing that comes under its name.
    void lostWhenNotWaitedFor()
    {
        ReturnFixture f;
        QVERIFY(f.isValid());
        PtyPair first(9);
        QVERIFY(first.isValid());
        f.pointNameAt(first.slavePath());
        f.open({}, 64, false);
        first.disconnect();
        QTRY_COMPARE_WITH_TIMEOUT(f.state(), State::Lost, arrivalTimeoutMs);
        QCOMPARE(f.disconnections(), 1);
        QCOMPARE(f.awayChanges(), 0);
        QCOMPARE(f.line().awayText(), QString());
        QCOMPARE(inotifyWatches().size(), 0);
        PtyPair second(9);
        QVERIFY(second.isValid());
        f.pointNameAt(second.slavePath());
        QCoreApplication::processEvents();
        QCOMPARE(f.state(), State::Lost);
        QCOMPARE(ReturnFixture::speedOf(second), speed_t(B38400));
    }
};

QTEST_GUILESS_MAIN(TestReturningLine)
#include "tst_returningline.moc"
