// COMn to a device off Windows, and the control's use of it.
#include "serial/CommControl.h"
#include "serial/PortNaming.h"
#include "tests/support/ProgramDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

class TstPortNaming : public QObject {
    Q_OBJECT
private slots:
    void linkedPortNamesItsRealDevice();
    void programFolderLinkComesBeforeUserFolder();
    void unlinkedPortIsTtyS_data();
    void unlinkedPortIsTtyS();
    void outOfRangeNamesNoPort_data();
    void outOfRangeNamesNoPort();
    void controlRefusesOutOfRangePort();
};

void TstPortNaming::linkedPortNamesItsRealDevice() {
    ProgramDirFixture dir;
    QVERIFY(dir.isValid());
    // The lock file must name the real device, so a link to a link resolves all the way.
    const QString device = QDir(dir.path()).filePath(QStringLiteral("device"));
    const QString alias = QDir(dir.path()).filePath(QStringLiteral("alias"));
    QFile file(device);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(QFile::link(device, alias));
    QVERIFY(dir.linkPort(1, alias));

    const QString real = QFileInfo(device).canonicalFilePath();
    QCOMPARE(portDeviceForNumber(dir.path(), 1), real);
    // COM1's link says nothing about COM10 or COM11.
    QCOMPARE(portDeviceForNumber(dir.path(), 10), QStringLiteral("/dev/ttyS9"));
    QCOMPARE(portDeviceForNumber(dir.path(), 11), QStringLiteral("/dev/ttyS10"));

    // A link made again for the same port replaces the old one.
    QVERIFY(dir.linkPort(1, QStringLiteral("/dev/null")));
    QCOMPARE(portDeviceForNumber(dir.path(), 1), QStringLiteral("/dev/null"));

    CommControl comm(dir.path());
    QVERIFY(comm.setCommPort(1));
    QCOMPARE(comm.devicePath(), QStringLiteral("/dev/null"));
}

// An installed program's user keeps links in the configuration folder; a link beside the
// program still wins, and a port linked in neither is /dev/ttyS(n-1).
void TstPortNaming::programFolderLinkComesBeforeUserFolder() {
    ProgramDirFixture program, user;
    QVERIFY(program.isValid() && user.isValid());
    QVERIFY(program.linkPort(1, QStringLiteral("/dev/null")));
    QVERIFY(user.linkPort(1, QStringLiteral("/dev/zero")));
    QVERIFY(user.linkPort(2, QStringLiteral("/dev/zero")));
    const QStringList folders{program.path(), user.path()};

    QCOMPARE(portDeviceForNumber(folders, 1), QStringLiteral("/dev/null"));
    QCOMPARE(portDeviceForNumber(folders, 2), QStringLiteral("/dev/zero"));
    QCOMPARE(portDeviceForNumber(folders, 3), QStringLiteral("/dev/ttyS2"));

    CommControl comm(folders);
    QVERIFY(comm.setCommPort(2));
    QCOMPARE(comm.devicePath(), QStringLiteral("/dev/zero"));
}

void TstPortNaming::unlinkedPortIsTtyS_data() {
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("device");
    QTest::newRow("COM1") << 1 << "/dev/ttyS0";
    QTest::newRow("COM2") << 2 << "/dev/ttyS1";
    QTest::newRow("COM255") << 255 << "/dev/ttyS254";
}

void TstPortNaming::unlinkedPortIsTtyS() {
    QFETCH(int, port);
    QFETCH(QString, device);
    ProgramDirFixture dir;
    QVERIFY(dir.isValid());
    QCOMPARE(portDeviceForNumber(dir.path(), port), device);
}

void TstPortNaming::outOfRangeNamesNoPort_data() {
    QTest::addColumn<int>("port");
    QTest::newRow("0") << 0;
    QTest::newRow("-1") << -1;
    QTest::newRow("256") << 256;
}

void TstPortNaming::outOfRangeNamesNoPort() {
    QFETCH(int, port);
    ProgramDirFixture dir;
    QVERIFY(dir.isValid());
    QVERIFY(dir.linkPort(port, QStringLiteral("/dev/null")));
    QVERIFY(portDeviceForNumber(dir.path(), port).isEmpty());
}

void TstPortNaming::controlRefusesOutOfRangePort() {
    ProgramDirFixture dir;
    QVERIFY(dir.isValid());
    CommControl comm(dir.path());
    QVERIFY(comm.setCommPort(7));
    for (int port : {0, -1, 256, 32767}) {
        QVERIFY2(!comm.setCommPort(std::int16_t(port)), qPrintable(QString::number(port)));
        QCOMPARE(comm.CommPort(), std::int16_t(7));
    }
    QCOMPARE(comm.devicePath(), QStringLiteral("/dev/ttyS6"));
}

QTEST_GUILESS_MAIN(TstPortNaming)
#include "tst_portnaming.moc"
