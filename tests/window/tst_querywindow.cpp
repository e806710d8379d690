// The "单次" measurement query from click to displayed value.
#include "tests/window/SensorWindow.h"

#include <QLineEdit>
#include <QPlainTextEdit>

class TstQueryWindow : public QObject {
    Q_OBJECT
private slots:
    void oneClickEndToEnd();
    void refusedQuerySendsNothing_data();
    void refusedQuerySendsNothing();
};

void TstQueryWindow::oneClickEndToEnd() {
    SensorWindow s;
    START_WINDOW(s);
    QTest::mouseClick(s.w->comDoOnce, Qt::LeftButton);
    QCOMPARE(s.request(), QByteArray::fromHex("010300000002C40B"));
    // The request box keeps a blank after every byte, while the reply box puts the blank before
    // each.
    QCOMPARE(s.w->txtCommand->text(), QStringLiteral("01 03 00 00 00 02 C4 0B "));
    COMPARE_LAMP(s, Lamp::Yellow);

    // The reply is spelled out with its check bytes, pinning the exact bytes on the line instead
    // of building them with withCrc.
    SENSOR_REPLIES(s, QByteArray::fromHex("01030402BC00003A6F"));
    QCOMPARE(s.w->txtState->toPlainText(), QStringLiteral(" 01 03 04 02 BC 00 00 3A 6F"));
    // 0x02BC is 700, which the window shows as 7.00.
    QCOMPARE(s.w->txtValue(0)->text(), QStringLiteral("7.00"));
    // The error counter label shows the event count, 1 after this single reply.
    QCOMPARE(s.w->lblErrCounter->text(), QStringLiteral("1"));
    COMPARE_LAMP(s, Lamp::Connected);
    QVERIFY(s.messages.texts().isEmpty());
}

void TstQueryWindow::refusedQuerySendsNothing_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");

    // field must be a line edit's object name, since findChild looks the widget up by that name
    // and returns null when none matches.
    QTest::newRow("station not a number") << "txtStationID"
                                          << "a1"
                                          << "你输入的设备地址格式有误!";
    QTest::newRow("function empty") << "txtFunID"
                                    << ""
                                    << "你输入的功能码格式有误!";
    QTest::newRow("start not a number") << "txtStartID"
                                        << "x"
                                        << "你输入的起始地址格式有误!";
    // 8 is one past the 1-7 range that the message gives.
    QTest::newRow("length 8") << "txtDataLength"
                              << "8"
                              << "你输入的数据长度格式有误,正确的值应该为1-7!";
}

void TstQueryWindow::refusedQuerySendsNothing() {
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(QString, message);

    SensorWindow s;
    START_WINDOW(s);
    s.w->findChild<QLineEdit *>(field)->setText(text);
    // Both boxes are seeded so that a refused click that cleared them would show.
    s.w->txtState->setPlainText(QStringLiteral("earlier reply"));
    s.w->txtCommand->setText(QStringLiteral("earlier request"));

    QTest::mouseClick(s.w->comDoOnce, Qt::LeftButton);
    QCOMPARE(s.messages.texts(), QStringList{message});
    QCOMPARE(s.lineTraffic(), QByteArray());
    // Refused before anything is cleared or armed.
    QCOMPARE(s.w->txtState->toPlainText(), QStringLiteral("earlier reply"));
    QCOMPARE(s.w->txtCommand->text(), QStringLiteral("earlier request"));
    // CmdType 0 and the start-up NotConnected lamp show that no request was armed.
    QCOMPARE(int(s.w->state().CmdType), 0);
    COMPARE_LAMP(s, Lamp::NotConnected);
}

QTEST_MAIN(TstQueryWindow)
#include "tst_querywindow.moc"
