// The "设备地址修改操作" frame: reading the sensor's address and moving it to another.
#include "tests/window/SensorWindow.h"

#include <QLineEdit>
#include <QPlainTextEdit>

class TstAddressWindow : public QObject {
    Q_OBJECT
private slots:
    void readAddressRetargetsQueries();
    void changeAddress();
    void refusedChangeSendsNothing_data();
    void refusedChangeSendsNothing();
};

// Reading the address adopts whatever address the sensor answers from, so later queries follow the
// sensor rather than the address typed before.
void TstAddressWindow::readAddressRetargetsQueries() {
    SensorWindow s;
    START_WINDOW(s);
    QTest::mouseClick(s.w->cmdReadAdd, Qt::LeftButton);
    // The read is spelled out in full, check bytes included, and the request box lists the same
    // bytes as uppercase hex with a blank after each.
    QCOMPARE(s.request(), QByteArray::fromHex("FA250200000199FE"));
    QCOMPARE(s.w->txtCommand->text(), QStringLiteral("FA 25 02 00 00 01 99 FE "));
    // The address read shows green as soon as it is sent, where a query waits in yellow.
    COMPARE_LAMP(s, Lamp::Connected);

    // The sensor answers from its own address and repeats it in byte 3.
    const QByteArray reply = withCrc("07250107");
    SENSOR_REPLIES(s, reply);
    QCOMPARE(s.w->txtState->toPlainText(), shownReply(reply));
    // Both the old-address field and the station field take the 7 from the reply.
    QCOMPARE(s.w->txtSetID(0)->text(), QStringLiteral("7"));
    QCOMPARE(s.w->txtStationID->text(), QStringLiteral("7"));

    QTest::mouseClick(s.w->comDoOnce, Qt::LeftButton);
    // The query that led with 01 at start-up now leads with 07.
    QCOMPARE(s.request(), withCrc("070300000002"));
}

void TstAddressWindow::changeAddress() {
    SensorWindow s;
    START_WINDOW(s);
    s.w->txtSetID(0)->setText(QStringLiteral("1"));
    s.w->txtSetID(1)->setText(QStringLiteral("5"));
    QTest::mouseClick(s.w->cmdChangeID, Qt::LeftButton);
    // The old address 1 leads the frame, and the new address 5 is the last data byte before the
    // two check bytes.
    QCOMPARE(s.request(), QByteArray::fromHex("01060B0000054BED"));
    QCOMPARE(s.w->txtCommand->text(), QStringLiteral("01 06 0B 00 00 05 4B ED "));
    QVERIFY(s.messages.texts().isEmpty());

    // The sensor confirms from its new address, which then addresses the next query.
    SENSOR_REPLIES(s, withCrc("05060105"));
    // The confirmed address replaces the old one in both fields, ready for the next query.
    QCOMPARE(s.w->txtSetID(0)->text(), QStringLiteral("5"));
    QCOMPARE(s.w->txtStationID->text(), QStringLiteral("5"));
    COMPARE_LAMP(s, Lamp::Connected);
}

void TstAddressWindow::refusedChangeSendsNothing_data() {
    QTest::addColumn<QString>("oldAddress");
    QTest::addColumn<QString>("newAddress");
    QTest::addColumn<QString>("message");

    QTest::newRow("old not a number") << "a"
                                      << "5"
                                      << "你输入的原设备地址格式有误!";
    QTest::newRow("new not a number") << "1"
                                      << ""
                                      << "你输入的目标设备地址格式有误!";
    // 0 and 36 sit just outside 1-35; the upper bound's message ends with an exclamation mark and
    // the lower bound's does not, so each row carries its own text.
    QTest::newRow("new 0") << "1"
                           << "0"
                           << "请指定正确的设备地址，正确值范围为1-35";
    QTest::newRow("old 0") << "0"
                           << "5"
                           << "请指定正确的设备地址，正确值范围为1-35";
    QTest::newRow("new 36") << "1"
                            << "36"
                            << "请指定正确的设备地址，正确值范围为1-35!";
}

void TstAddressWindow::refusedChangeSendsNothing() {
    QFETCH(QString, oldAddress);
    QFETCH(QString, newAddress);
    QFETCH(QString, message);

    SensorWindow s;
    START_WINDOW(s);
    s.w->txtSetID(0)->setText(oldAddress);
    s.w->txtSetID(1)->setText(newAddress);
    // Seeding both boxes makes any clearing by the refused click show up as a change.
    s.w->txtCommand->setText(QStringLiteral("earlier request"));
    s.w->txtState->setPlainText(QStringLiteral("earlier reply"));

    QTest::mouseClick(s.w->cmdChangeID, Qt::LeftButton);
    QCOMPARE(s.messages.texts(), QStringList{message});
    QCOMPARE(s.lineTraffic(), QByteArray());
    QCOMPARE(s.w->txtCommand->text(), QStringLiteral("earlier request"));
    QCOMPARE(s.w->txtState->toPlainText(), QStringLiteral("earlier reply"));
    QCOMPARE(int(s.w->state().CmdType), 0);
    COMPARE_LAMP(s, Lamp::NotConnected);
}

QTEST_MAIN(TstAddressWindow)
#include "tst_addresswindow.moc"
