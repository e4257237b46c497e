// SPDX-License-Identifier: GPL-3.0-or-later
// The session capture: its escaping of bytes as a table and a round trip, a scripted exchange
// on a pseudo-terminal read back from the file, and files that cannot be written.
#include "CaptureFile.h"
#include "ControlCalls.h"
#include "PtyPair.h"
#include "ScopedEnv.h"
#include "serial/capture/Capture.h"
#include "serial/capture/CaptureEscape.h"
#include "serial/control/CommControl.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using automation::Variant;
using serial::Capture;
using serial::CommControl;
namespace dispid = serial::dispid;

// Each record of `file` as its kind and payload, without its time.
static QList<QByteArray> kindsAndPayloads(const CaptureFile &file)
{
    QList<QByteArray> records;
    for (const CaptureFile::Record &record : file.records)
        records << record.kind + ' ' + record.bytes;
    return records;
}

class TestCapture : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    QString fileIn(const char *name) const { return m_dir.filePath(QLatin1String(name)); }

private slots:
    void escapesEachClassOfByte_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("printable ASCII")
            << QByteArray(" az AZ 09 ~!") << QByteArray(" az AZ 09 ~!");
        QTest::newRow("backslash, also before x and hex")
            << QByteArray("a\\b\\x41") << QByteArray("a\\\\b\\\\x41");
        QTest::newRow("NUL, controls, DEL") << QByteArray("\x00\t\n\r\x1b\x1f\x7f", 7)
                                            << QByteArray("\\x00\\x09\\x0a\\x0d\\x1b\\x1f\\x7f");
        QTest::newRow("C1 controls in UTF-8")
            << QByteArray("\xc2\x80\xc2\x9f") << QByteArray("\\xc2\\x80\\xc2\\x9f");
        QTest::newRow("from U+00A0 up, two to four bytes")
            << QByteArray("\xc2\xa0\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf")
            << QByteArray("\xc2\xa0\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf");
        QTest::newRow("character cut at the end")
            << QByteArray("ok\xf0\x9f\x98") << QByteArray("ok\\xf0\\x9f\\x98");
        QTest::newRow("character cut at the start")
            << QByteArray("\xb8\xad ok") << QByteArray("\\xb8\\xad ok");
        QTest::newRow("lead byte before ASCII") << QByteArray("\xc3"
                                                              "A")
                                                << QByteArray("\\xc3A");
        QTest::newRow("overlong, surrogate, above U+10FFFF, never a lead")
            << QByteArray("\xc0\xaf\xed\xa0\x80\xf4\x90\x80\x80\xff\xfe")
            << QByteArray("\\xc0\\xaf\\xed\\xa0\\x80\\xf4\\x90\\x80\\x80\\xff\\xfe");
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }
    void escapesEachClassOfByte()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, text);
        QCOMPARE(serial::escapeCaptured(bytes), text);
        QCOMPARE(serial::unescapeCaptured(text), std::optional<QByteArray>(bytes));
    }

    // Plain text is scanned a word at a time: a byte that needs escaping is found wherever it
    // falls in a long run, at the edges of each value range too.
    void findsTheOddByteAnywhereInALongRun_data()
    {
        QTest::addColumn<QByteArray>("odd");
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("backslash") << QByteArray("\\") << QByteArray("\\\\");
        QTest::newRow("0x1f, below space") << QByteArray("\x1f") << QByteArray("\\x1f");
        QTest::newRow("0x7f, above tilde") << QByteArray("\x7f") << QByteArray("\\x7f");
        QTest::newRow("0x80") << QByteArray("\x80") << QByteArray("\\x80");
        QTest::newRow("0xff") << QByteArray("\xff") << QByteArray("\\xff");
        QTest::newRow("NUL") << QByteArray(1, '\0') << QByteArray("\\x00");
        QTest::newRow("U+00E9") << QByteArray("\xc3\xa9") << QByteArray("\xc3\xa9");
    }
    void findsTheOddByteAnywhereInALongRun()
    {
        QFETCH(QByteArray, odd);
        QFETCH(QByteArray, written);
        // Space, tilde and the neighbours of the backslash around it, the edges of what stays.
        const QByteArray run = QByteArray(" ~[]").repeated(10);
        for (qsizetype at = 0; at <= run.size(); ++at) {
            const QByteArray bytes = run.first(at) + odd + run.sliced(at);
            const QByteArray text = serial::escapeCaptured(bytes);
            QCOMPARE(text, run.first(at) + written + run.sliced(at));
            QCOMPARE(serial::unescapeCaptured(text), std::optional<QByteArray>(bytes));
        }
    }

    void anyBytesComeBackFromOneLineOfUtf8()
    {
        // Every pair of bytes, then random bytes with a bias towards UTF-8 lead and
        // continuation bytes, so that well-formed, cut and malformed sequences all occur.
        QByteArray bytes;
        for (int first = 0; first < 256; ++first) {
            for (int second = 0; second < 256; ++second)
                bytes += char(first), bytes += char(second);
        }
        QRandomGenerator random(20);
        for (int i = 0; i < 200000; ++i) {
            const quint32 pick = random.bounded(4);
            bytes += char(pick == 0   ? random.bounded(256)
                          : pick == 1 ? 0xC2 + random.bounded(0x33)
                                      : 0x80 + random.bounded(0x40));
        }
        const QByteArray text = serial::escapeCaptured(bytes);
        QVERIFY(QUtf8StringView(text).isValidUtf8());
        for (const char c : text)
            QVERIFY2(uchar(c) >= 0x20 && uchar(c) != 0x7F, "a control character left bare");
        QCOMPARE(serial::unescapeCaptured(text), std::optional<QByteArray>(bytes));

        // Cut anywhere into two records, the halves join again.
        for (qsizetype cut : {qsizetype(1), qsizetype(4097), bytes.size() - 3}) {
            const auto head = serial::unescapeCaptured(serial::escapeCaptured(bytes.first(cut)));
            const auto tail = serial::unescapeCaptured(serial::escapeCaptured(bytes.sliced(cut)));
            QVERIFY(head && tail);
            QCOMPARE(*head + *tail, bytes);
        }
    }

    void refusesWhatEscapingNeverWrites_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("lone backslash at the end") << QByteArray("ab\\");
        QTest::newRow("backslash before another letter") << QByteArray("\\n");
        QTest::newRow("one hex digit") << QByteArray("\\x4");
        QTest::newRow("not hex") << QByteArray("\\xg0");
        QTest::newRow("bare line end") << QByteArray("a\nb");
    }
    void refusesWhatEscapingNeverWrites()
    {
        QFETCH(QByteArray, text);
        QCOMPARE(serial::unescapeCaptured(text), std::nullopt);
    }

    void scriptedExchangeReadsBackAsTheBytesEachWay()
    {
        const QString path = fileIn("exchange.capture");
        Capture session;
        session.start(path);
        QVERIFY(session.isRunning());

        PtyPair pty;
        QVERIFY(pty.isValid());
        QByteArray sent;
        QByteArray arrived;
        {
            CommControl control(&session);
            openPort(control, pty);

            const QByteArray block("\x00hello\\\xff\xe4\xb8", 10);
            control.put(dispid::OutData, bytes(block));
            control.put(dispid::OutData, Variant(QStringLiteral("\u4e2d\u00e9\r\n")));
            sent = block + QStringLiteral("\u4e2d\u00e9\r\n").toUtf8();
            QCOMPARE(pty.read(sent.size()), sent);

            // A character cut between two reads, then bytes the program takes, then bytes
            // that no receive event ever shows: emptied from the buffer unread.
            const QList<QByteArray> replies = {QByteArray("\x01ok\xe4\xb8"),
                                               QByteArray("\xad\x7f\x1b[0m\r\n")};
            for (const QByteArray &reply : replies) {
                const int before = waiting(control);
                pty.write(reply);
                arrived += reply;
                QTRY_COMPARE_WITH_TIMEOUT(waiting(control), before + reply.size(),
                                          arrivalTimeoutMs);
            }
            QCOMPARE(received(control).toUtf8(), QByteArray("\x01ok\xe4\xb8\xad\x7f\x1b[0m\r\n"));
            const QByteArray unseen("never shown \xc2\x85", 14);
            pty.write(unseen);
            arrived += unseen;
            QTRY_COMPARE_WITH_TIMEOUT(waiting(control), unseen.size(), arrivalTimeoutMs);
            control.put(dispid::InBufferCount, number(0));

            // The close record goes out at once, without stopping the capture, where other
            // records wait for the writer's delay. The records before it are on disk first, so
            // that it starts a batch of its own; the file then changes well within the delay
            // after the record's time (within half of it: the file's time is a few ms coarse).
            QTRY_COMPARE_WITH_TIMEOUT(CaptureFile(path).rx, arrived, arrivalTimeoutMs);
            control.put(dispid::PortOpen, Variant::fromBool(false));
            QTRY_VERIFY_WITH_TIMEOUT(CaptureFile(path).text.endsWith(" close\n"), arrivalTimeoutMs);
            const QDateTime closedAt = QDateTime::fromString(
                QString::fromLatin1(CaptureFile(path).records.last().time), Qt::ISODateWithMs);
            const QDateTime written = QFileInfo(path).lastModified();
            QVERIFY(closedAt.isValid() && written.isValid());
            QVERIFY2(closedAt.msecsTo(written) < serial::captureWriteDelay.count() / 2,
                     qPrintable(QStringLiteral("written %1 ms after the close")
                                    .arg(closedAt.msecsTo(written))));
        }
        session.stop();

        const CaptureFile file(path);
        QVERIFY2(file.problems.isEmpty(), qPrintable(file.problems.join(u'\n')));
        QCOMPARE(file.kinds(), (QList<QByteArray>{"open", "tx", "rx", "close"}));
        QCOMPARE(file.records.first().payload,
                 QStringLiteral("COM2 %1 9600,n,8,1").arg(pty.slavePath()).toUtf8());
        QCOMPARE(file.tx, sent);
        QCOMPARE(file.rx, arrived);
        // The cut character shows escaped in both of its records.
        QVERIFY2(file.text.contains("rx \\x01ok\\xe4\\xb8\n"), file.text.constData());
        QVERIFY2(file.text.contains("rx \\xad\\x7f\\x1b[0m\\x0d\\x0a\n"), file.text.constData());
        for (qsizetype i = 1; i < file.records.size(); ++i)
            QVERIFY(file.records.at(i - 1).time.left(26) <= file.records.at(i).time.left(26));
    }

    void startedWhileOpenBeginsWithTheOpenPortAndAppends()
    {
        const QString path = fileIn("appended.capture");
        {
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("kept\n");
        }
        ::chmod(QFile::encodeName(path).constData(), 0644);
        PtyPair pty;
        Capture session;
        CommControl control(&session);
        openPort(control, pty);
        session.start(path);
        control.put(dispid::OutData, Variant(QStringLiteral("x")));
        QCOMPARE(pty.read(1), QByteArray("x"));
        session.stop();

        const CaptureFile file(path);
        QVERIFY(file.text.startsWith("kept\n"));
        QCOMPARE(file.records.size(), 3);
        QCOMPARE(file.records.at(1).kind, QByteArray("open"));
        QCOMPARE(file.records.at(2).kind, QByteArray("tx"));
        QCOMPARE(QFile::permissions(path) & QFileDevice::ReadOther, QFileDevice::ReadOther);
    }

    // Each control keeps its own port's open record: a capture started while two ports are
    // open begins with both, and one of them closing takes only its own away.
    void eachOpenPortBeginsACaptureStartedMeanwhile()
    {
        const QString path = fileIn("two.capture");
        PtyPair first(2);
        PtyPair second(3);
        Capture session;
        CommControl one(&session);
        CommControl other(&session);
        openPort(one, first);
        openPort(other, second);
        session.start(path);
        session.stop();
        other.put(dispid::PortOpen, Variant::fromBool(false));
        session.start(path);
        session.stop();

        const CaptureFile file(path);
        QVERIFY2(file.problems.isEmpty(), qPrintable(file.problems.join(u'\n')));
        const QList<QByteArray> records = kindsAndPayloads(file);
        const QByteArray com2 = "open COM2 " + first.slavePath().toUtf8() + " 9600,n,8,1";
        const QByteArray com3 = "open COM3 " + second.slavePath().toUtf8() + " 9600,n,8,1";
        QCOMPARE(records, (QList<QByteArray>{com2, com3, com2}));
    }

    // Settings the open port's line takes are recorded in their place among its bytes, and a
    // capture started afterwards opens with them; settings that change nothing, or that the
    // line refuses, are not recorded.
    void settingsTakenWhileOpenAreRecorded()
    {
        const QString path = fileIn("settings.capture");
        PtyPair pty;
        Capture session;
        CommControl control(&session);
        openPort(control, pty);
        session.start(path);
        control.put(dispid::OutData, Variant(QStringLiteral("slow")));
        control.put(dispid::Settings, Variant(QStringLiteral("19200,N,8,1")));
        control.put(dispid::Settings, Variant(QStringLiteral("19200,n,8,1")));
        QVERIFY(!errorOf([&] {
                     control.put(dispid::Settings, Variant(QStringLiteral("19200,E,7,1")));
                 }).isEmpty());
        control.put(dispid::OutData, Variant(QStringLiteral("fast")));
        QCOMPARE(pty.read(8), QByteArray("slowfast"));
        session.stop();
        session.start(path);
        control.put(dispid::PortOpen, Variant::fromBool(false));
        session.stop();

        const CaptureFile file(path);
        QVERIFY2(file.problems.isEmpty(), qPrintable(file.problems.join(u'\n')));
        const QList<QByteArray> records = kindsAndPayloads(file);
        const QByteArray device = pty.slavePath().toUtf8();
        QCOMPARE(records, (QList<QByteArray>{"open COM2 " + device + " 9600,n,8,1", "tx slow",
                                             "settings COM2 19200,n,8,1", "tx fast",
                                             "open COM2 " + device + " 19200,n,8,1", "close "}));
    }

    void aNewFileIsTheUsersAlone()
    {
        const QString path = fileIn("new.capture");
        Capture capture;
        capture.start(path);
        capture.stop();
        struct stat status {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);
        QCOMPARE(status.st_mode & 0777, 0600u);
    }

    void aFolderThatIsMissingIsRefusedByName()
    {
        const QString path = fileIn("missing/folder.capture");
        Capture capture;
        const QString error = errorOf([&] { capture.start(path); });
        QVERIFY2(error.contains(path) && error.contains(QLatin1String("No such file or directory")),
                 qPrintable(error));
        QVERIFY(!capture.isRunning());
    }

    void aFullDiskStopsTheCaptureAndSaysSoOnce()
    {
        Capture session;
        QSignalSpy failed(&session, &Capture::failed);
        session.start(QStringLiteral("/dev/full"));

        PtyPair pty;
        CommControl control(&session);
        openPort(control, pty);
        control.put(dispid::OutData, Variant(QStringLiteral("first")));
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, arrivalTimeoutMs);
        const QString text = failed.first().first().toString();
        QVERIFY2(text.contains(QLatin1String("/dev/full")) &&
                     text.contains(QLatin1String("No space left on device")),
                 qPrintable(text));
        QVERIFY(!session.isRunning());

        // The line goes on; the capture takes nothing more, and says nothing more.
        control.put(dispid::OutData, Variant(QStringLiteral("second")));
        QCOMPARE(pty.read(11), QByteArray("firstsecond"));
        pty.write("reply");
        QTRY_COMPARE_WITH_TIMEOUT(waiting(control), 5, arrivalTimeoutMs);
        control.put(dispid::PortOpen, Variant::fromBool(false));
        session.stop();
        QCoreApplication::sendPostedEvents();
        QCOMPARE(failed.size(), 1);
    }

    // A device path that holds a line feed, a carriage return and a terminal's control
    // sequence: the open record gives the name back exactly and forges no record.
    void aForgedDeviceNameStaysInItsOpenRecord()
    {
        PtyPair pty;
        const QByteArray forged = "dev\n2026-01-01T00:00:00.000000+00:00 rx INJECTED\r\x1b[2J";
        const QString link = m_dir.filePath(QString::fromUtf8(forged));
        QVERIFY(QFile::link(pty.slavePath(), link));
        const ScopedEnv port("COM2", QFile::encodeName(link));
        const QString path = fileIn("forged.capture");
        Capture session;
        session.start(path);
        {
            CommControl control(&session);
            openPort(control, pty);
            control.put(dispid::PortOpen, Variant::fromBool(false));
        }
        session.stop();

        const CaptureFile file(path);
        QVERIFY2(file.problems.isEmpty(), qPrintable(file.problems.join(u'\n')));
        QCOMPARE(file.kinds(), (QList<QByteArray>{"open", "close"}));
        QCOMPARE(file.records.first().bytes, "COM2 " + QFile::encodeName(link) + " 9600,n,8,1");
        QVERIFY(!file.text.contains('\r') && !file.text.contains('\x1b'));
        QCOMPARE(file.rx, QByteArray());
    }

    // A file that ends in the middle of a record (a program killed while writing it) has its
    // last line ended before the new records, so that none is glued onto it.
    void aCutLastLineIsEndedBeforeAppending()
    {
        const QString path = fileIn("cut.capture");
        const QByteArray cut = "2026-01-01T00:00:00.000000+00:00 rx cut in the midd";
        {
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly) && old.write(cut) == cut.size());
        }
        Capture capture;
        Capture::Port port(&capture);
        capture.start(path);
        port.sent("after");
        capture.stop();
        const CaptureFile file(path);
        QVERIFY2(file.problems.isEmpty(), qPrintable(file.problems.join(u'\n')));
        QVERIFY(file.text.startsWith(cut + '\n'));
        QCOMPARE(file.records.size(), 2);
        QCOMPARE(file.tx, QByteArray("after"));
    }

    // A FIFO whose reader stops reading: the writer waits in it, and the records that pile up
    // are refused past the waiting limit and said at once, on the recording side. Stopping then
    // gives up on the writer within its limit and says how many records it lost.
    void aReaderThatStopsCostsRecordsNeverTheRecordingThread()
    {
        const QString path = fileIn("stalled.fifo");
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        const int reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
        QVERIFY(reader >= 0);
        const auto closeReader = qScopeGuard([reader] { ::close(reader); });
        QVERIFY(::fcntl(reader, F_SETPIPE_SZ, 4096) >= 0);
        const auto held = [reader] {
            int count = -1;
            ::ioctl(reader, FIONREAD, &count);
            return count;
        };

        Capture capture;
        Capture::Port port(&capture);
        QSignalSpy failed(&capture, &Capture::failed);
        capture.start(path);
        const QByteArray megabyte(1024 * 1024, 'x');
        port.received(megabyte);
        QTRY_COMPARE_WITH_TIMEOUT(held(), 4096, arrivalTimeoutMs);
        qsizetype fed = 0;
        while (capture.isRunning() && fed <= serial::captureWaitingLimit) {
            port.received(megabyte);
            fed += megabyte.size();
        }
        QVERIFY(!capture.isRunning());
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, arrivalTimeoutMs);
        const QString overflow = failed.first().first().toString();
        QVERIFY2(overflow.contains(path) && overflow.contains(QLatin1String("64 MB waited")),
                 qPrintable(overflow));

        QDeadlineTimer limit(serial::captureStopLimit + std::chrono::seconds(1));
        capture.stop();
        QVERIFY(!limit.hasExpired());
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 2, arrivalTimeoutMs);
        const QString lost = failed.last().first().toString();
        QVERIFY2(lost.contains(path) &&
                     lost.contains(QLatin1String("the last 64 records were lost")),
                 qPrintable(lost));
        QCOMPARE(held(), 4096);
    }

    void aFileRenamedOrDeletedIsSaidOnce_data()
    {
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<QString>("said");
        QTest::newRow("renamed") << false << QStringLiteral("no longer has that name");
        QTest::newRow("deleted") << true << QStringLiteral("has been deleted");
    }
    void aFileRenamedOrDeletedIsSaidOnce()
    {
        QFETCH(bool, deleted);
        QFETCH(QString, said);
        const QString path = fileIn("moving.capture");
        const QString moved = fileIn("moved.capture");
        QFile::remove(path);
        QFile::remove(moved);
        Capture capture;
        Capture::Port port(&capture);
        QSignalSpy noticed(&capture, &Capture::noticed);
        QSignalSpy failed(&capture, &Capture::failed);
        capture.start(path);
        port.sent("before");
        QTRY_VERIFY_WITH_TIMEOUT(CaptureFile(path).tx == "before", arrivalTimeoutMs);
        QVERIFY(deleted ? QFile::remove(path) : QFile::rename(path, moved));
        port.sent("after");
        QTRY_COMPARE_WITH_TIMEOUT(noticed.size(), 1, arrivalTimeoutMs);
        const QString text = noticed.first().first().toString();
        QVERIFY2(text.contains(path) && text.contains(said), qPrintable(text));
        QVERIFY(capture.isRunning());
        port.sent("more");
        capture.stop();
        QCoreApplication::sendPostedEvents();
        QCOMPARE(noticed.size(), 1);
        QCOMPARE(failed.size(), 0);
        if (!deleted)
            QCOMPARE(CaptureFile(moved).tx, QByteArray("beforeaftermore"));
    }
};

QTEST_GUILESS_MAIN(TestCapture)
#include "tst_capture.moc"
