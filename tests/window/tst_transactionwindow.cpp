// The request/reply cycle as the window runs it, the test playing the sensor on a pseudo-terminal.
#include "app/AppInfo.h"
#include "tests/window/SensorWindow.h"

#include <QLineEdit>
#include <QPlainTextEdit>

#include <limits>

namespace {

const QByteArray kQuery = withCrc("010300000002");
const QByteArray kQueryReply = withCrc("01030402BC0000"); // pH 7.00

} // namespace

class TstTransactionCycle : public QObject {
    Q_OBJECT
private slots:
    void thresholdArmedWithRequestLength_data();
    void thresholdArmedWithRequestLength();
    void shortReplyWaitsForArmedLength();
    void nextRequestDiscardsStaleBytes();
    void longerReplyIsTakenWhole();
    void nonDataEventIsOnlyCounted();
    void newRequestTakesOverPendingOne();
    void unsoundReadReplyIsShownNotDecoded_data();
    void unsoundReadReplyIsShownNotDecoded();
    void closedPortFirstRequest_data();
    void closedPortFirstRequest();
    void closedPortDirectRequest_data();
    void closedPortDirectRequest();
    void bytesWithoutRequestAreShownNotDecoded();
    void eventCountStopsAtInt32Max();
};

void TstTransactionCycle::thresholdArmedWithRequestLength_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("dataLength");
    QTest::addColumn<int>("threshold");
    QTest::addColumn<int>("cmdType");
    QTest::addColumn<int>("recLength");

    // Only the reads and the address change record the armed length in RecLength.
    QTest::newRow("query, 2 registers") << "comDoOnce"
                                        << "2" << 9 << 1 << 9;
    QTest::newRow("query, 7 registers") << "comDoOnce"
                                        << "7" << 19 << 1 << 19;
    QTest::newRow("query, 0 registers") << "comDoOnce"
                                        << "0" << 5 << 1 << 5;
    QTest::newRow("coefficient read") << "cmdREADS"
                                      << "2" << 7 << 2 << 7;
    QTest::newRow("calibration read") << "cmdREAD(1)"
                                      << "2" << 7 << 2 << 7;
    QTest::newRow("parameter write") << "cmdSet(0)"
                                     << "2" << 6 << 3 << 0;
    QTest::newRow("address change") << "cmdChangeID"
                                    << "2" << 6 << 5 << 6;
    QTest::newRow("address read") << "cmdReadAdd"
                                  << "2" << 6 << 5 << 0;
}

void TstTransactionCycle::thresholdArmedWithRequestLength() {
    QFETCH(QString, button);
    QFETCH(QString, dataLength);
    QFETCH(int, threshold);
    QFETCH(int, cmdType);
    QFETCH(int, recLength);

    SensorWindow s;
    START_WINDOW(s);
    s.w->txtDataLength->setText(dataLength);
    QTest::mouseClick(s.button(button), Qt::LeftButton);

    QCOMPARE(s.request().size(), 8);
    QCOMPARE(int(s.w->MSComm1().RThreshold()), threshold);
    QCOMPARE(int(s.w->state().CmdType), cmdType);
    QCOMPARE(int(s.w->state().RecLength), recLength);
}

void TstTransactionCycle::shortReplyWaitsForArmedLength() {
    SensorWindow s;
    START_WINDOW(s);
    QTest::mouseClick(s.w->comDoOnce, Qt::LeftButton);
    QCOMPARE(s.request(), kQuery);
    COMPARE_LAMP(s, Lamp::Yellow);

    QVERIFY(s.pty.write(kQueryReply.left(5)));
    QTRY_COMPARE_WITH_TIMEOUT(s.w->MSComm1().InBufferCount(), 5, 2000);
    QTest::qWait(100);
    QCOMPARE(s.w->state().EventCount, 0);
    QCOMPARE(s.w->txtState->toPlainText(), QString());
    COMPARE_LAMP(s, Lamp::Yellow);

    // The rest of the same reply completes it: one event with every byte.
    SENSOR_REPLIES(s, kQueryReply.mid(5));
    QCOMPARE(s.w->txtState->toPlainText(), shownReply(kQueryReply));
    QCOMPARE(s.w->txtValue(0)->text(), QStringLiteral("7.00"));
    COMPARE_LAMP(s, Lamp::Connected);
}

// A receive event never finds the buffer empty: the control raises it only after counting the
// threshold's bytes in its buffer, and a queued re-check after arming looks again when it runs.
// So bytes that a new request discards before their event also take the event with them.
void TstTransactionCycle::nextRequestDiscardsStaleBytes() {
    SensorWindow s;
    START_WINDOW(s);
    QTest::mouseClick(s.w->comDoOnce, Qt::LeftButton);
    QCOMPARE(s.request(), kQuery);
    QVERIFY(s.pty.write(kQueryReply.left(5)));
    QTRY_COMPARE_WITH_TIMEOUT(s.w->MSComm1().InBufferCount(), 5, 2000);

    QTest::mouseClick(s.w->comDoOnce, Qt::LeftButton);
    QCOMPARE(s.request(), kQuery);
    QCOMPARE(s.w->MSComm1().InBufferCount(), 0);
    QTest::qWait(100);
    QCOMPARE(s.w->state().EventCount, 0);

    SENSOR_REPLIES(s, kQueryReply);
    QCOMPARE(s.w->txtState->toPlainText(), shownReply(kQueryReply));
    QCOMPARE(s.w->txtValue(0)->text(), QStringLiteral("7.00"));
    QTest::qWait(100);
    QCOMPARE(s.w->state().EventCount, 1);
}

void TstTransactionCycle::longerReplyIsTakenWhole() {
    SensorWindow s;
    START_WINDOW(s);
    QTest::mouseClick(s.w->comDoOnce, Qt::LeftButton);
    QCOMPARE(s.request(), kQuery);

    // Trailing bytes past the armed length do not spoil a reply whose armed part is sound.
    const QByteArray longer = kQueryReply + QByteArray::fromHex("AABB");
    SENSOR_REPLIES(s, longer);
    QCOMPARE(s.w->txtState->toPlainText(), shownReply(longer));
    QCOMPARE(s.w->MSComm1().InBufferCount(), 0);
    QCOMPARE(s.w->txtValue(0)->text(), QStringLiteral("7.00"));
    COMPARE_LAMP(s, Lamp::Connected);
}

void TstTransactionCycle::nonDataEventIsOnlyCounted() {
    SensorWindow s;
    START_WINDOW(s);
    QTest::mouseClick(s.w->comDoOnce, Qt::LeftButton);
    QCOMPARE(s.request(), kQuery);
    SENSOR_REPLIES(s, kQueryReply);
    const QString reply = s.w->txtState->toPlainText();
    const QString command = s.w->txtCommand->text();

    // The sensor's end vanishes: the control closes the port and raises one non-data event.
    s.pty.closeMaster();
    QTRY_COMPARE_WITH_TIMEOUT(s.w->state().EventCount, 2, 2000);
    QCOMPARE(s.w->lblErrCounter->text(), QStringLiteral("2"));
    QVERIFY(!s.w->MSComm1().PortOpen());
    QTest::qWait(100);
    QCOMPARE(s.w->state().EventCount, 2);
    QCOMPARE(s.w->txtState->toPlainText(), reply);
    QCOMPARE(s.w->txtCommand->text(), command);
    QCOMPARE(s.w->txtValue(0)->text(), QStringLiteral("7.00"));
    COMPARE_LAMP(s, Lamp::Connected);
    QVERIFY(s.w->state().PortReady);
    QVERIFY(s.messages.texts().isEmpty());
}

void TstTransactionCycle::newRequestTakesOverPendingOne() {
    SensorWindow s;
    START_WINDOW(s);
    QTest::mouseClick(s.w->cmdREADS, Qt::LeftButton);
    QCOMPARE(s.request(), withCrc("010300040001"));
    QTest::mouseClick(s.w->comDoOnce, Qt::LeftButton);
    QCOMPARE(s.request(), kQuery);

    SENSOR_REPLIES(s, kQueryReply);
    QCOMPARE(s.w->txtValue(0)->text(), QStringLiteral("7.00"));
    QCOMPARE(s.w->txtsetValue(0)->text(), QStringLiteral("1.0000"));
    COMPARE_LAMP(s, Lamp::Connected);
}

void TstTransactionCycle::unsoundReadReplyIsShownNotDecoded_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("dataLength");
    QTest::addColumn<QByteArray>("reply");

    QTest::newRow("query, CRC off by one") << "comDoOnce"
                                           << "2" << QByteArray::fromHex("01030402BC00003A6E");
    // A query of 0 registers arms 5 bytes, the length of an exception reply.
    QTest::newRow("query, exception 01 83 02") << "comDoOnce"
                                               << "0" << withCrc("018302");
    QTest::newRow("query, exception bit, good CRC") << "comDoOnce"
                                                    << "2" << withCrc("01830402BC0000");
    QTest::newRow("query, CRC after the armed length") << "comDoOnce"
                                                       << "2" << withCrc("01030602BC00000000");
    QTest::newRow("coefficient read, CRC off by one")
        << "cmdREADS"
        << "2" << QByteArray::fromHex("0103020064B9AE");
    QTest::newRow("coefficient read, exception bit") << "cmdREADS"
                                                     << "2" << withCrc("0183020064");
}

void TstTransactionCycle::unsoundReadReplyIsShownNotDecoded() {
    QFETCH(QString, button);
    QFETCH(QString, dataLength);
    QFETCH(QByteArray, reply);

    SensorWindow s;
    START_WINDOW(s);
    s.w->txtDataLength->setText(dataLength);
    QTest::mouseClick(s.button(button), Qt::LeftButton);
    QCOMPARE(s.request().size(), 8);

    SENSOR_REPLIES(s, reply);
    QCOMPARE(s.w->lblErrCounter->text(), QStringLiteral("1"));
    QCOMPARE(s.w->txtState->toPlainText(), shownReply(reply));
    QCOMPARE(s.w->txtValue(0)->text(), QStringLiteral("0"));
    QCOMPARE(s.w->txtsetValue(0)->text(), QStringLiteral("1.0000"));
    COMPARE_LAMP(s, Lamp::Yellow);
}

void TstTransactionCycle::closedPortFirstRequest_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("paramIndex"); // 1 before the click

    QTest::newRow("query") << "comDoOnce" << 1;
    QTest::newRow("coefficient read") << "cmdREADS" << 1; // row 0 is chosen only once sent
    QTest::newRow("calibration read 2") << "cmdREAD(2)" << 2;
}

void TstTransactionCycle::closedPortFirstRequest() {
    QFETCH(QString, button);
    QFETCH(int, paramIndex);

    SensorWindow s;
    START_WINDOW(s);
    QVERIFY(s.w->MSComm1().setPortOpen(false));
    s.w->state().ParamIndex = 1;
    s.w->state().CmdText = QStringLiteral("01 03 00 00 00 02 C4 0B ");
    s.w->txtCommand->setText(QStringLiteral("earlier request"));
    s.w->txtState->setPlainText(QStringLiteral("earlier reply"));

    QTest::mouseClick(s.button(button), Qt::LeftButton);
    QCOMPARE(s.messages.messages().size(), 1);
    QCOMPARE(s.messages.messages()[0].text, QStringLiteral("打开串口出错，请确定串口是否已被占用"));
    QCOMPARE(s.messages.messages()[0].title, appinfo::applicationTitle());
    COMPARE_LAMP(s, Lamp::NotConnected);
    QVERIFY(!s.w->state().PortReady);
    QCOMPARE(int(s.w->state().ParamIndex), paramIndex);
    QCOMPARE(int(s.w->state().CmdType), 0);
    QCOMPARE(s.w->state().CmdText, QString());
    QCOMPARE(s.w->txtCommand->text(), QStringLiteral("earlier request"));
    QCOMPARE(s.w->txtState->toPlainText(), QString());
    QCOMPARE(s.lineTraffic(), QByteArray());
}

void TstTransactionCycle::closedPortDirectRequest_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("cmdType");

    QTest::newRow("parameter write") << "cmdSet(0)"
                                     << "01 06 0A 04 00 64 CA 38 " << 3;
    QTest::newRow("address change") << "cmdChangeID"
                                    << "01 06 0B 00 00 01 4A 2E " << 5;
    QTest::newRow("address read") << "cmdReadAdd"
                                  << "FA 25 02 00 00 01 99 FE " << 5;
}

void TstTransactionCycle::closedPortDirectRequest() {
    QFETCH(QString, button);
    QFETCH(QString, command);
    QFETCH(int, cmdType);

    SensorWindow s;
    START_WINDOW(s);
    QVERIFY(s.w->MSComm1().setPortOpen(false));
    s.w->txtState->setPlainText(QStringLiteral("earlier reply"));

    QTest::mouseClick(s.button(button), Qt::LeftButton);
    QVERIFY(s.messages.texts().isEmpty());
    QCOMPARE(s.w->txtCommand->text(), command);
    QCOMPARE(s.w->state().CmdText, command);
    QCOMPARE(s.w->txtState->toPlainText(), QString());
    COMPARE_LAMP(s, Lamp::NotConnected);
    QVERIFY(s.w->state().PortReady);
    QCOMPARE(int(s.w->state().CmdType), cmdType);
    QCOMPARE(int(s.w->MSComm1().RThreshold()), 6);
    QCOMPARE(s.lineTraffic(), QByteArray());
}

void TstTransactionCycle::bytesWithoutRequestAreShownNotDecoded() {
    SensorWindow s;
    START_WINDOW(s);
    COMPARE_LAMP(s, Lamp::NotConnected);

    // The port is opened armed at one byte, so even unasked bytes raise an event.
    SENSOR_REPLIES(s, kQueryReply);
    QCOMPARE(s.w->lblErrCounter->text(), QStringLiteral("1"));
    QCOMPARE(s.w->txtState->toPlainText(), shownReply(kQueryReply));
    QCOMPARE(s.w->txtValue(0)->text(), QStringLiteral("0"));
    COMPARE_LAMP(s, Lamp::Connected);
}

void TstTransactionCycle::eventCountStopsAtInt32Max() {
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    SensorWindow s;
    START_WINDOW(s);
    s.w->state().EventCount = kMax - 1;

    QVERIFY(s.pty.write(QByteArray::fromHex("01")));
    QTRY_COMPARE_WITH_TIMEOUT(s.w->txtState->toPlainText(), QStringLiteral(" 01"), 2000);
    QCOMPARE(s.w->state().EventCount, kMax);
    QVERIFY(s.pty.write(QByteArray::fromHex("02")));
    QTRY_COMPARE_WITH_TIMEOUT(s.w->txtState->toPlainText(), QStringLiteral(" 02"), 2000);
    QCOMPARE(s.w->state().EventCount, kMax);
    QCOMPARE(s.w->lblErrCounter->text(), QStringLiteral("2147483647"));
}

QTEST_MAIN(TstTransactionCycle)
#include "tst_transactioncycle.moc"
