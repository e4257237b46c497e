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

    // A device another program holds: its closing is reported only while asked for.
    void closesOnlyWhenAsked()
    {
        makeNode(QStringLiteral("ttyUSB0"));
        NameWatch watch(at(QStringLiteral("ttyUSB0")));
        QSignalSpy changed(&watch, &NameWatch::changed);
        {
            QFile node(at(QStringLiteral("ttyUSB0")));
            QVERIFY(node.open(QIODevice::ReadOnly));
        }
        watch.setWatchingCloses(true);
        {
            QFile node(at(QStringLiteral("ttyUSB0")));
            QVERIFY(node.open(QIODevice::ReadOnly));
        }
        QTRY_VERIFY(!changed.isEmpty());
        QCOMPARE(changed.count(), 1);
    }
};

QTEST_GUILESS_MAIN(TestNameWatch)
#include "tst_namewatch.moc"
