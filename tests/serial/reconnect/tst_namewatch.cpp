// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/reconnect/NameWatch.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace serial;

// A name watched for a device's return, in a folder of the test's own standing for /dev: a link
// under serial/by-id to a node beside it, as udev makes them.
class TestNameWatch : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    QString at(const QString &path) const { return m_dir.filePath(path); }
    void makeNode(const QString &path)
    {
        QFile node(at(path));
        QVERIFY(node.open(QIODevice::WriteOnly));
    }
    QString byId() const { return at(QStringLiteral("serial/by-id/usb-adapter-if00")); }

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        QDir(m_dir.path()).removeRecursively();
        QVERIFY(QDir().mkpath(m_dir.path()));
    }

    // The node comes back first, then udev's link to it in a folder that had gone with the last
    // adapter; each step is reported, and the watch follows the link to the node's folder.
    void linkAndFolderComeBack()
    {
        NameWatch watch(byId());
        QSignalSpy changed(&watch, &NameWatch::changed);

        QVERIFY(QDir().mkpath(at(QStringLiteral("serial/by-id"))));
        QTRY_COMPARE(changed.count(), 1);
        QVERIFY(QFile::link(QStringLiteral("../../ttyUSB0"), byId()));
        QTRY_COMPARE(changed.count(), 2);
        // The link leads to a node not there yet: its folder is watched too.
        makeNode(QStringLiteral("ttyUSB0"));
        QTRY_COMPARE(changed.count(), 3);
        // udev gives the node its group and mode after the kernel made it.
        QVERIFY(QFile::setPermissions(at(QStringLiteral("ttyUSB0")),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        QTRY_COMPARE(changed.count(), 4);
        QVERIFY(QFile::remove(at(QStringLiteral("ttyUSB0"))));
        QTRY_COMPARE(changed.count(), 5);
    }

    // Other names coming and going in the same folders are not the device.
    void otherNamesAreNotReported()
    {
        QVERIFY(QDir().mkpath(at(QStringLiteral("serial/by-id"))));
        QVERIFY(QFile::link(QStringLiteral("../../ttyUSB0"), byId()));
        NameWatch watch(byId());
        QSignalSpy changed(&watch, &NameWatch::changed);

        makeNode(QStringLiteral("ttyUSB1"));
        QVERIFY(QFile::link(QStringLiteral("../../ttyUSB1"),
                            at(QStringLiteral("serial/by-id/usb-other-if00"))));
        // Reported after those, in the order the system keeps: once it is, they have been read.
        makeNode(QStringLiteral("ttyUSB0"));
        QTRY_VERIFY(!changed.isEmpty());
        QCOMPARE(changed.count(), 1);
    }

    // A device another program holds: its letting go is reported only while asked for, and only
    // for its own node: a close of it opened for writing (not one after reading alone, as this
    // program's own tries make), and the removal of its lock file.
    void holderLettingGoOnlyWhenAsked()
    {
        makeNode(QStringLiteral("ttyUSB0"));
        makeNode(QStringLiteral("ttyUSB1"));
        QVERIFY(QDir().mkpath(at(QStringLiteral("lock"))));
        const QString lock = at(QStringLiteral("lock/LCK..ttyUSB0"));
        NameWatch watch(at(QStringLiteral("ttyUSB0")));
        QSignalSpy changed(&watch, &NameWatch::changed);
        const auto openAndClose = [this](const char *node, QIODevice::OpenMode mode) {
            QFile file(at(QLatin1String(node)));
            QVERIFY(file.open(mode));
        };
        openAndClose("ttyUSB0", QIODevice::ReadWrite);
        watch.watchDevice(at(QStringLiteral("ttyUSB0")), true, {lock});
        openAndClose("ttyUSB1", QIODevice::ReadWrite);
        openAndClose("ttyUSB0", QIODevice::ReadOnly);
        // Reported after those, in the order the system keeps: once it is, they have been read.
        openAndClose("ttyUSB0", QIODevice::WriteOnly);
        QTRY_VERIFY(!changed.isEmpty());
        QCOMPARE(changed.count(), 1);

        QFile lockFile(lock);
        QVERIFY(lockFile.open(QIODevice::WriteOnly));
        lockFile.close();
        QTRY_COMPARE(changed.count(), 2);
        QVERIFY(QFile::remove(lock));
        QTRY_COMPARE(changed.count(), 3);

        watch.watchDevice({}, false, {});
        openAndClose("ttyUSB0", QIODevice::WriteOnly);
        QVERIFY(QFile::remove(at(QStringLiteral("ttyUSB0"))));
        QTRY_COMPARE(changed.count(), 4);
    }
};

QTEST_GUILESS_MAIN(TestNameWatch)
#include "tst_namewatch.moc"
