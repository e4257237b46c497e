// SPDX-License-Identifier: GPL-3.0-or-later
#include "ServedEchoLine.h"

#include "automation/Error.h"

#include <QTest>

#include <unistd.h>

// The echo loop itself, driven from the slave end as a program on COM2 would drive it.
class TestEchoLine : public QObject {
    Q_OBJECT

private slots:
    void echoesEveryByteUnchanged_data()
    {
        QTest::addColumn<QByteArray>("data");

        QByteArray allValues;
        for (int value = 0; value < 256; ++value)
            allValues.append(static_cast<char>(value));
        // More than the pseudo-terminal's queues and the peer's own pending limit hold, so
        // the echo has to wait for the reader more than once.
        QByteArray large;
        for (int i = 0; i < 300 * 1024; ++i)
            large.append(static_cast<char>((i * 7 + i / 251) & 0xff));

        QTest::newRow("one byte") << QByteArray("A");
        QTest::newRow("20-byte block") << QByteArray("hello               ");
        // A line in cooked mode would translate, swallow or act on these.
        QTest::newRow("line and flow control characters")
            << QByteArray("\r\n\x03\x04\x11\x13\x1a\x7f\x00 \r", 11);
        QTest::newRow("all byte values") << allValues;
        QTest::newRow("300 KiB") << large;
    }
    void echoesEveryByteUnchanged()
    {
        QFETCH(QByteArray, data);
        ServedEchoLine served;
        const int fd = openDevice(served.devicePath());
        QVERIFY2(fd >= 0, qPrintable(served.devicePath()));
        const QByteArray received = exchangeOn(fd, data);
        ::close(fd);
        served.stop();
        QVERIFY(!served.error());
        QCOMPARE(received.size(), data.size());
        QCOMPARE(received, data);
        QCOMPARE(served.bytesEchoed(), static_cast<std::uint64_t>(data.size()));
    }

    // A program closes and reopens its port between sends; the line must carry on.
    void keepsEchoingAcrossReopen()
    {
        ServedEchoLine served;
        for (const QByteArray &message :
             {QByteArray("first"), QByteArray("second"), QByteArray("third, after two closes")}) {
            const int fd = openDevice(served.devicePath());
            QVERIFY(fd >= 0);
            const QByteArray received = exchangeOn(fd, message);
            ::close(fd);
            QCOMPARE(received, message);
        }
        served.stop();
        QVERIFY(!served.error());
    }

    void returnsAtOnceWhenAlreadyWoken()
    {
        demoline::EchoLine line;
        int wake[2];
        QCOMPARE(::pipe(wake), 0);
        QCOMPARE(::write(wake[1], "x", 1), ssize_t(1));
        line.serveUntilReadable(wake[0]); // would block forever if the wake-up were missed
        ::close(wake[0]);
        ::close(wake[1]);
        QCOMPARE(line.bytesEchoed(), std::uint64_t(0));
    }

    void badWakeDescriptorIsAnErrorNamingTheDevice()
    {
        demoline::EchoLine line;
        int wake[2];
        QCOMPARE(::pipe(wake), 0);
        ::close(wake[0]);
        ::close(wake[1]);
        try {
            line.serveUntilReadable(wake[0]);
            QFAIL("a closed descriptor was accepted");
        } catch (const automation::Error &error) {
            QVERIFY2(error.text().contains(line.devicePath()), qPrintable(error.text()));
        }
    }

    void eachLineHasItsOwnDevice()
    {
        const demoline::EchoLine a;
        const demoline::EchoLine b;
        QVERIFY(a.devicePath().startsWith(QStringLiteral("/dev/pts/")));
        QVERIFY(b.devicePath().startsWith(QStringLiteral("/dev/pts/")));
        QVERIFY(a.devicePath() != b.devicePath());
    }
};

QTEST_GUILESS_MAIN(TestEchoLine)
#include "tst_echoline.moc"
