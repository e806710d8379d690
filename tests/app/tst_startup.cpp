// Start-up: comm.set read back, the port control set up and the stored port opened on a
// pseudo-terminal; anything but a good file starts with the port closed.
#include "AppBench.h"

#include "app/AppInfo.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

class TstStartup : public QObject {
    Q_OBJECT
private slots:
    void opensStoredPort_data();
    void opensStoredPort();
    void startsWithPortClosed_data();
    void startsWithPortClosed();
};

void TstStartup::opensStoredPort_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("settings");
    QTest::addColumn<int>("rateEntry"); // the Combo2 entry selected, -1 none
    QTest::addColumn<QString>("rateText");

    QTest::newRow("4,9600") << QByteArray("4,9600\r\n") << 4 << "9600,N,8,1" << 1 << "9600";
    QTest::newRow("rate 0 is 9600") << QByteArray("3,0\r\n") << 3 << "9600,N,8,1" << 1 << "9600";
    QTest::newRow("first rate, last port")
        << QByteArray("16,4800\r\n") << 16 << "4800,N,8,1" << 0 << "4800";
    QTest::newRow("no line end") << QByteArray("5,19200") << 5 << "19200,N,8,1" << 3 << "19200";
    // A rate the list does not offer still opens the port; Combo2 keeps its own text.
    QTest::newRow("rate not listed")
        << QByteArray("4,2400\r\n") << 4 << "2400,N,8,1" << -1 << "19200";
}

void TstStartup::opensStoredPort() {
    QFETCH(QByteArray, file);
    QFETCH(int, port);
    QFETCH(QString, settings);
    QFETCH(int, rateEntry);
    QFETCH(QString, rateText);

    AppBench bench;
    PtyPair &pty = bench.newPty();
    QX_REQUIRE_PTY(pty);
    QVERIFY(bench.dir.linkPort(port, pty.slaveName()));
    QVERIFY(unsettleLine(pty));
    QVERIFY(bench.writeCommSet(file));

    frmMain &w = bench.start();
    CommControl &comm = w.MSComm1();
    QVERIFY(comm.PortOpen());
    QCOMPARE(comm.devicePath(), pty.slaveName());
    QCOMPARE(comm.Settings(), settings);
    QCOMPARE(lineSettings(pty), settings);
    // The control as start-up and OpenOnComm leave it: the first byte raises OnComm.
    QCOMPARE(comm.RThreshold(), std::int16_t(1));
    QCOMPARE(comm.InputMode(), 1);
    QCOMPARE(comm.InputLen(), 0);
    QCOMPARE(comm.SThreshold(), 0);

    QCOMPARE(w.state().CommNum, std::int16_t(port));
    QCOMPARE(w.state().CommRate, std::int16_t(settings.section(QLatin1Char(','), 0, 0).toInt()));
    QVERIFY(w.state().PortReady);
    QCOMPARE(w.txtStationID->text(), QStringLiteral("1"));
    QCOMPARE(w.Combo1->currentIndex(), port - 1);
    QCOMPARE(w.Combo1->currentText(), QStringLiteral("COM%1").arg(port));
    QCOMPARE(w.Combo2->currentIndex(), rateEntry);
    QCOMPARE(w.Combo2->currentText(), rateText);
    QCOMPARE(w.lampInFront(), Lamp::NotConnected);
    QCOMPARE(bench.messages.texts(), QStringList());
}

void TstStartup::startsWithPortClosed_data() {
    QTest::addColumn<QByteArray>("file"); // null: no comm.set at all
    QTest::addColumn<bool>("fileIsDirectory");
    QTest::addColumn<int>("commNum");

    QTest::newRow("no file") << QByteArray() << false << 0;
    QTest::newRow("a directory") << QByteArray() << true << 0;
    QTest::newRow("empty") << QByteArray("") << false << 0;
    QTest::newRow("abc") << QByteArray("abc\r\n") << false << 0;
    QTest::newRow("port only") << QByteArray("4\r\n") << false << 0;
    QTest::newRow("three numbers") << QByteArray("4,9600,1\r\n") << false << 0;
    QTest::newRow("hex port") << QByteArray("0x4,9600\r\n") << false << 0;
    QTest::newRow("port beyond 16 bits") << QByteArray("99999,9600\r\n") << false << 0;
    QTest::newRow("rate beyond 16 bits") << QByteArray("4,38400\r\n") << false << 0;
    QTest::newRow("NUL inside") << QByteArray("4\0,9600\r\n", 9) << false << 0;
    QTest::newRow("binary") << QByteArray("\x04\x00\xff,\x80\x25\r\n", 8) << false << 0;
    // Numbers the file may hold but that name no entry of the port list.
    QTest::newRow("port 17") << QByteArray("17,9600\r\n") << false << 17;
    QTest::newRow("port 0") << QByteArray("0,9600\r\n") << false << 0;
}

void TstStartup::startsWithPortClosed() {
    QFETCH(QByteArray, file);
    QFETCH(bool, fileIsDirectory);
    QFETCH(int, commNum);

    AppBench bench;
    // A misread 4 would open this port.
    PtyPair &pty = bench.newPty();
    QX_REQUIRE_PTY(pty);
    QVERIFY(bench.dir.linkPort(4, pty.slaveName()));
    if (fileIsDirectory)
        QVERIFY(QDir(bench.dir.path()).mkdir(QStringLiteral("comm.set")));
    else if (!file.isNull())
        QVERIFY(bench.writeCommSet(file));

    frmMain &w = bench.start();
    QCOMPARE(differencesFromDefaultStart(bench, commNum), QString());

    // Saving before a port is chosen asks for one and touches nothing.
    QTest::mouseClick(w.cmdCom, Qt::LeftButton);
    QCOMPARE(bench.messages.texts(), QStringList{QStringLiteral("请选择端口")});
    QCOMPARE(bench.messages.messages().first().title, appinfo::applicationTitle());
    QCOMPARE(bench.messages.messages().first().icon, MessageIcon::None);
    QVERIFY(!w.MSComm1().PortOpen());
    if (fileIsDirectory)
        QVERIFY(QFileInfo(bench.commSetPath()).isDir());
    else if (file.isNull())
        QVERIFY(!QFileInfo::exists(bench.commSetPath()));
    else
        QCOMPARE(bench.commSet(), file);
}

QTEST_MAIN(TstStartup)
#include "tst_startup.moc"
