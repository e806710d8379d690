// The line's timing at each rate: a character's time, a run of characters, and the silence
// between frames, against figures worked out by hand for 10-bit characters.
#include "modbus/RtuTiming.h"

#include <QTest>

class TstRtuTiming : public QObject {
    Q_OBJECT
private slots:
    void timingAtRate_data();
    void timingAtRate();
};

void TstRtuTiming::timingAtRate_data() {
    QTest::addColumn<int>("baud");
    QTest::addColumn<qint64>("characterUs"); // one character, rounded up
    QTest::addColumn<qint64>("replyUs");     // a 15-byte reply, rounded down
    QTest::addColumn<qint64>("silenceUs");   // between frames
    // 3.5 characters up to 19200 baud, then a fixed 1750 µs.
    QTest::newRow("1200") << 1200 << qint64(8334) << qint64(125000) << qint64(29166);
    QTest::newRow("2400") << 2400 << qint64(4167) << qint64(62500) << qint64(14583);
    QTest::newRow("4800") << 4800 << qint64(2084) << qint64(31250) << qint64(7291);
    QTest::newRow("9600") << 9600 << qint64(1042) << qint64(15625) << qint64(3645);
    QTest::newRow("14400") << 14400 << qint64(695) << qint64(10416) << qint64(2430);
    QTest::newRow("19200") << 19200 << qint64(521) << qint64(7812) << qint64(1822);
    QTest::newRow("38400") << 38400 << qint64(261) << qint64(3906) << qint64(1750);
    QTest::newRow("57600") << 57600 << qint64(174) << qint64(2604) << qint64(1750);
    QTest::newRow("115200") << 115200 << qint64(87) << qint64(1302) << qint64(1750);
    // No rate set: no line time, and the fixed silence rather than a division by zero.
    QTest::newRow("no rate") << 0 << qint64(0) << qint64(0) << qint64(1750);
}

void TstRtuTiming::timingAtRate() {
    QFETCH(int, baud);
    QFETCH(qint64, characterUs);
    QFETCH(qint64, replyUs);
    QFETCH(qint64, silenceUs);
    QCOMPARE(modbus::characterTimeUs(baud), characterUs);
    QCOMPARE(modbus::lineTimeUs(15, baud), replyUs);
    QCOMPARE(modbus::silenceUs(baud), silenceUs);
}

QTEST_APPLESS_MAIN(TstRtuTiming)
#include "tst_rtutiming.moc"
