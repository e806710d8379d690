// The request/reply cycle as the window runs it over the real port control, the test playing the
// sensor on a pseudo-terminal: the arming, buffering and line events that only a real port shows,
// and the window's own part (message box, PortReady, parameter row). The cycle's decisions on
// their own are tested in tests/operations/tst_transactioncycle.cpp.
#include "app/AppInfo.h"
#include "tests/window/SensorWindow.h"

#include <QLineEdit>
#include <QPlainTextEdit>

namespace {

const QByteArray kQuery = withCrc("010300000002");
const QByteArray kQueryReply = withCrc("01030402BC0000"); // pH 7.00

} // namespace

class TstTransactionWindow : public QObject {
    Q_OBJECT
private slots:
    void thresholdArmedWithRequestLength_data();
    void thresholdArmedWithRequestLength();
    void shortReplyWaitsForArmedLength();
    void nextRequestDiscardsStaleBytes();
    void longerReplyIsTakenWhole();
    void nonDataEventIsOnlyCounted();
    void closedPortFirstRequest_data();
    void closedPortFirstRequest();
    void bytesWithoutRequestAreShownNotDecoded();
};

void TstTransactionWindow::thresholdArmedWithRequestLength_data() {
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

void TstTransactionWindow::thresholdArmedWithRequestLength() {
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

void TstTransactionWindow::shortReplyWaitsForArmedLength() {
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
void TstTransactionWindow::nextRequestDiscardsStaleBytes() {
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

void TstTransactionWindow::longerReplyIsTakenWhole() {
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

void TstTransactionWindow::nonDataEventIsOnlyCounted() {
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

void TstTransactionWindow::closedPortFirstRequest_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("paramIndex"); // 1 before the click

    QTest::newRow("query") << "comDoOnce" << 1;
    QTest::newRow("coefficient read") << "cmdREADS" << 1; // row 0 is chosen only once sent
    QTest::newRow("calibration read 2") << "cmdREAD(2)" << 2;
}

void TstTransactionWindow::closedPortFirstRequest() {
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

void TstTransactionWindow::bytesWithoutRequestAreShownNotDecoded() {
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

QTEST_MAIN(TstTransactionWindow)
#include "tst_transactionwindow.moc"
