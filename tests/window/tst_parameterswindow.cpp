// The "参数" frame: reading the three rows, writing the coefficient, computing it from the
// calibration readings.
#include "tests/window/SensorWindow.h"

#include <QLineEdit>
#include <QPlainTextEdit>

class TstParametersWindow : public QObject {
    Q_OBJECT
private slots:
    void readFillsItsRow_data();
    void readFillsItsRow();
    void writeSendsValueAndShowsEcho();
    void refusedWriteSendsNothing_data();
    void refusedWriteSendsNothing();
    void coefficientFromCalibration_data();
    void coefficientFromCalibration();
};

void TstParametersWindow::readFillsItsRow_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("value");

    // The coefficient lives at start + 4, the calibration points at start + 1.
    QTest::newRow("coefficient") << "cmdREADS" << withCrc("010300040001") << withCrc("0103020064")
                                 << 0 << "1.000";
    // Both calibration reads send the same request and differ only in the row the reply fills;
    // 0x3B6 is 950 and 0x191 is 401, while the coefficient's 0x64 (100) shows as 1.000.
    QTest::newRow("alkaline point")
        << "cmdREAD(1)" << withCrc("010300010001") << withCrc("01030203B6") << 1 << "950";
    QTest::newRow("acidic point") << "cmdREAD(2)" << withCrc("010300010001")
                                  << withCrc("0103020191") << 2 << "401";
}

void TstParametersWindow::readFillsItsRow() {
    QFETCH(QString, button);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    QFETCH(int, row);
    QFETCH(QString, value);

    SensorWindow s;
    START_WINDOW(s);
    // Another row chosen by an earlier read: the click must choose its own.
    s.w->state().ParamIndex = std::int16_t((row + 1) % 3);
    // A snapshot of every row, so that a reply written into the wrong row fails the loop at the
    // end.
    QStringList before;
    for (int i = 0; i < 3; ++i)
        before << s.w->txtsetValue(i)->text();

    QTest::mouseClick(s.button(button), Qt::LeftButton);
    QCOMPARE(s.request(), request);
    // A read shows the yellow lamp while it waits and turns green only once the reply is decoded.
    COMPARE_LAMP(s, Lamp::Yellow);
    SENSOR_REPLIES(s, reply);
    QCOMPARE(s.w->txtState->toPlainText(), shownReply(reply));
    for (int i = 0; i < 3; ++i)
        QCOMPARE(s.w->txtsetValue(i)->text(), i == row ? value : before[i]);
    COMPARE_LAMP(s, Lamp::Connected);
}

void TstParametersWindow::writeSendsValueAndShowsEcho() {
    SensorWindow s;
    START_WINDOW(s);
    s.w->txtsetValue(0)->setText(QStringLiteral("1.0000"));
    QTest::mouseClick(s.w->cmdSet(0), Qt::LeftButton);
    // 1.0000 goes out as 0x0064, the same 100 that a coefficient read shows as 1.000.
    const QByteArray write = QByteArray::fromHex("01060A040064CA38");
    QCOMPARE(s.request(), write);
    QCOMPARE(s.w->txtCommand->text(), QStringLiteral("01 06 0A 04 00 64 CA 38 "));
    // A write draws the green lamp as soon as it is sent, where a read waits in yellow.
    COMPARE_LAMP(s, Lamp::Connected);

    // The sensor echoes a write; the echo is shown and nothing is read out of it.
    SENSOR_REPLIES(s, write);
    QCOMPARE(s.w->txtState->toPlainText(), QStringLiteral(" 01 06 0A 04 00 64 CA 38"));
    QCOMPARE(s.w->txtsetValue(0)->text(), QStringLiteral("1.0000"));
    // The echo's 00 64 is not taken as a measurement, nor its leading 01 as a station address.
    QCOMPARE(s.w->txtValue(0)->text(), QStringLiteral("0"));
    QCOMPARE(s.w->txtSetID(0)->text(), QStringLiteral("1"));
    QCOMPARE(s.w->txtStationID->text(), QStringLiteral("1"));
    COMPARE_LAMP(s, Lamp::Connected);
    QVERIFY(s.messages.texts().isEmpty());
}

void TstParametersWindow::refusedWriteSendsNothing_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("station");

    // The value and the station field share one refusal message, so the rows differ only in which
    // field is bad.
    QTest::newRow("65536") << "65536"
                           << "1";
    QTest::newRow("not a number") << "1,5"
                                  << "1";
    QTest::newRow("station not a number") << "1.0000"
                                          << "one";
}

void TstParametersWindow::refusedWriteSendsNothing() {
    QFETCH(QString, value);
    QFETCH(QString, station);

    SensorWindow s;
    START_WINDOW(s);
    s.w->txtsetValue(0)->setText(value);
    s.w->txtStationID->setText(station);
    // Seeded so that a refused click that rewrote the request box would show.
    s.w->txtCommand->setText(QStringLiteral("earlier request"));

    QTest::mouseClick(s.w->cmdSet(0), Qt::LeftButton);
    QCOMPARE(s.messages.texts(), QStringList{QStringLiteral("你输入的值有误!")});
    QCOMPARE(s.lineTraffic(), QByteArray());
    QCOMPARE(s.w->txtCommand->text(), QStringLiteral("earlier request"));
    // CmdType staying 0 and the lamp staying at its start-up NotConnected show that nothing was
    // armed.
    QCOMPARE(int(s.w->state().CmdType), 0);
    COMPARE_LAMP(s, Lamp::NotConnected);
}

// 549 is 950 - 401, and 517 is 9.18 - 4.01 in hundredths; 549 / 517 gives 1.061896 to six places.
void TstParametersWindow::coefficientFromCalibration_data() {
    QTest::addColumn<QString>("alkalinePh");
    QTest::addColumn<QString>("coefficient");
    QTest::addColumn<QString>("message");

    // Default buffers 9.18 and 4.01: 549 / 517.
    QTest::newRow("default buffers") << "9.18"
                                     << "1.061896"
                                     << "";
    // With the alkaline pH equal to the acidic 4.01, the 517 above becomes 0, so the window
    // refuses and leaves the coefficient at the 1.0000 typed before.
    QTest::newRow("same pH") << "4.01"
                             << "1.0000"
                             << "碱性点与酸性点的pH值不能相同!";
}

void TstParametersWindow::coefficientFromCalibration() {
    QFETCH(QString, alkalinePh);
    QFETCH(QString, coefficient);
    QFETCH(QString, message);

    SensorWindow s;
    START_WINDOW(s);
    s.w->txtsetValue(0)->setText(QStringLiteral("1.0000"));
    s.w->txtsetValue(1)->setText(QStringLiteral("950"));
    s.w->txtsetValue(2)->setText(QStringLiteral("401"));
    s.w->txtVH->setText(alkalinePh);

    // Computing works from the boxes alone: the readings and the pH are taken as typed, and
    // nothing goes onto the line.
    QTest::mouseClick(s.w->cmdCuaF, Qt::LeftButton);
    QCOMPARE(s.w->txtsetValue(0)->text(), coefficient);
    QCOMPARE(s.messages.texts(), message.isEmpty() ? QStringList() : QStringList{message});
    QCOMPARE(s.lineTraffic(), QByteArray());
}

QTEST_MAIN(TstParametersWindow)
#include "tst_parameterswindow.moc"
