// SPDX-License-Identifier: GPL-3.0-or-later
#include "automation/Error.h"
#include "automation/SafeArray.h"

#include <QTest>

#include <stdexcept>

using automation::SafeArray;
using automation::SafeArrayLock;

// Checks the byte array that Variant carries: its bounds, its lock count and its copies. An array
// is made from its upper bound, and its storage can be reached only while the lock count is above
// zero, with SafeArrayLock pairing the lock and the unlock. The whole content can be read through
// bytes() without a lock.
class TestSafeArray : public QObject {
    Q_OBJECT

private slots:
    void boundsAndZeroFill()
    {
        const SafeArray a(19);
        QCOMPARE(a.lowerBound(), qsizetype(0));
        QCOMPARE(a.upperBound(), qsizetype(19));
        QCOMPARE(a.size(), qsizetype(20));
        QCOMPARE(a.bytes(), QByteArray(20, '\0'));
        // The size is the upper bound plus one, so -1 gives an empty array and -2 is refused.
        QCOMPARE(SafeArray(-1).size(), qsizetype(0));
        QVERIFY_THROWS_EXCEPTION(automation::Error, SafeArray(-2));
    }

    void storageOnlyWhileLocked()
    {
        SafeArray a(1);
        QVERIFY_THROWS_EXCEPTION(automation::Error, a.data());
        {
            SafeArrayLock lock(a);
            QCOMPARE(a.lockCount(), 1);
            lock.data()[0] = 0x41;
            lock.data()[1] = 0xff;
        }
        QCOMPARE(a.lockCount(), 0);
        QCOMPARE(a.bytes(), QByteArray("\x41\xff"));
        // The guard has already released its lock, so one more unlock has nothing to match and
        // throws.
        QVERIFY_THROWS_EXCEPTION(automation::Error, a.unlock());
    }

    void guardUnlocksWhenTheCopyThrows()
    {
        SafeArray a(3);
        try {
            SafeArrayLock lock(a);
            lock.data()[0] = 'x';
            throw std::runtime_error("copy failed");
        } catch (const std::runtime_error &) {
        }
        // Unwinding destroyed the guard before the catch ran; the byte written before the throw
        // stays.
        QCOMPARE(a.lockCount(), 0);
        QCOMPARE(a.bytes().at(0), 'x');
    }

    void copiesStartUnlockedAndKeepTheBytes()
    {
        SafeArray a = SafeArray::fromBytes(QByteArray("\x00\x20\xfe", 3));
        a.lock();
        const SafeArray b(a);
        QCOMPARE(b.lockCount(), 0);
        QCOMPARE(b.bytes(), QByteArray("\x00\x20\xfe", 3));
        QVERIFY(b == a);
        // An array cannot be assigned to while it is locked, even with equal content.
        QVERIFY_THROWS_EXCEPTION(automation::Error, a = b);
        a.unlock();
    }
};

QTEST_GUILESS_MAIN(TestSafeArray)
#include "tst_safearray.moc"
