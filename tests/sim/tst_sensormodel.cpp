/*
 * Drives sim::SensorModel directly, with no serial line, by feeding it Modbus RTU request frames
 * and comparing the frames it returns byte for byte. Each exchange row builds a fresh model at
 * station 1, pH 7.0 and gain 1.06, replays any earlier requests to set up state, then checks one
 * reply; an empty expected reply means the model must answer nothing. A second table sets the
 * solution pH and the calibration coefficient, then reads register 1 (raw) and register 0
 * (reported) through registerValue. A last test checks that a pH whose reading overflows a signed
 * 16-bit register is refused.
 */
#include "SimTestFrames.h"
#include "sim/SensorModel.h"

#include <QtTest>

using simtest::toBytes;
using simtest::toFrame;
using simtest::withCrc;

class TestSensorModel : public QObject {
    Q_OBJECT
private slots:
    void exchange_data();
    void exchange();
    void readingFollowsSolution_data();
    void readingFollowsSolution();
    void refusesReadingOutsideRegister();
};

void TestSensorModel::exchange_data() {
    QTest::addColumn<QByteArrayList>("before"); // requests sent first, replies not checked here
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");

    // Frames reused across rows: setCoefficient106 writes 106 (0x006A) to register 0x0A04, moveTo5
    // writes 5 to register 0x0B00, and silent is the empty reply expected when the model must stay
    // quiet.
    const QByteArrayList none;
    const QByteArray setCoefficient106 = withCrc("01060A04006A");
    const QByteArray moveTo5 = withCrc("01060B000005");
    const QByteArray silent;

    // Captured bytes, CRC included, pin the byte order of the CRC on the line.
    QTest::newRow("read 0..4 defaults") << none
                                        << QByteArray::fromHex("010300000005"
                                                               "85C9")
                                        << QByteArray::fromHex("01030A02E602E609C400000064"
                                                               "91AC");
    QTest::newRow("function 4 reads the same map")
        << none << withCrc("010400020001") << withCrc("01040209C4");
    QTest::newRow("read coefficient alone")
        << none << withCrc("010300040001") << withCrc("0103020064");
    // Exception code 2 (reply function 0x83) comes back when start plus count runs past register
    // 4, the last one in the map, or when the start is already beyond it.
    QTest::newRow("read past the map") << none << withCrc("010300040002") << withCrc("018302");
    QTest::newRow("read start beyond map") << none << withCrc("010300050001") << withCrc("018302");
    // Counts of 0 and 126 lie just outside the Modbus limit of 1 to 125 registers per read, and
    // get exception code 3 rather than 2.
    QTest::newRow("read count 0") << none << withCrc("010300000000") << withCrc("018303");
    QTest::newRow("read count 126") << none << withCrc("01030000007E") << withCrc("018303");

    QTest::newRow("coefficient write echoed") << none << setCoefficient106 << setCoefficient106;
    // With coefficient 106 the reported pH becomes 742 * 100 / 106 = 700 (0x02BC), while the raw
    // reading at pH 7 and gain 1.06 stays 742.
    QTest::newRow("pH follows coefficient")
        << QByteArrayList{setCoefficient106} << withCrc("010300000001") << withCrc("01030202BC");
    QTest::newRow("coefficient read back")
        << QByteArrayList{setCoefficient106} << withCrc("010300040001") << withCrc("010302006A");
    QTest::newRow("coefficient 0 refused") << none << withCrc("01060A040000") << withCrc("018603");
    QTest::newRow("refused coefficient unchanged")
        << QByteArrayList{withCrc("01060A040000")} << withCrc("010300040001")
        << withCrc("0103020064");

    // The reply to an address change comes from station 5, the new address, and is not an echo of
    // the request.
    QTest::newRow("address change answered from new address")
        << none << moveTo5 << withCrc("05060105");
    QTest::newRow("new address answers")
        << QByteArrayList{moveTo5} << withCrc("050300040001") << withCrc("0503020064");
    QTest::newRow("old address silent")
        << QByteArrayList{moveTo5} << withCrc("010300040001") << silent;
    // The address register accepts 1 to 35: 36 and 0 get exception 3, and 35 is answered from
    // station 35 (0x23).
    QTest::newRow("address 36 refused") << none << withCrc("01060B000024") << withCrc("018603");
    QTest::newRow("address 0 refused") << none << withCrc("01060B000000") << withCrc("018603");
    QTest::newRow("address 35 accepted") << none << withCrc("01060B000023") << withCrc("23060123");

    // Station 1 answers the address read with its current address, whatever station byte the
    // request carries; after a move it reports 5.
    QTest::newRow("address read") << none
                                  << QByteArray::fromHex("FA2502000001"
                                                         "99FE")
                                  << withCrc("01250101");
    QTest::newRow("address read after change")
        << QByteArrayList{moveTo5} << withCrc("FA2502000001") << withCrc("05250105");

    // A write to an unknown register gets exception 2; an unsupported function, here 0x10, gets
    // exception 1 with the function byte's high bit set (0x90).
    QTest::newRow("write to unknown register")
        << none << withCrc("01060A050001") << withCrc("018602");
    QTest::newRow("unknown function") << none << withCrc("011000000001") << withCrc("019001");
    QTest::newRow("bad CRC ignored") << none
                                     << QByteArray::fromHex("010300000005"
                                                            "85C8")
                                     << silent;
    QTest::newRow("other station ignored") << none << withCrc("020300000005") << silent;
    // Station 0 is the Modbus broadcast: writes are carried out but never answered, and reads and
    // refused writes get no reply either.
    QTest::newRow("broadcast write not answered") << none << withCrc("00060A04006A") << silent;
    QTest::newRow("broadcast write executed") << QByteArrayList{withCrc("00060A04006A")}
                                              << withCrc("010300040001") << withCrc("010302006A");
    QTest::newRow("broadcast read not answered") << none << withCrc("000300000005") << silent;
    QTest::newRow("broadcast bad write not answered") << none << withCrc("00060A040000") << silent;
}

void TestSensorModel::exchange() {
    QFETCH(QByteArrayList, before);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);

    // A fresh model per row keeps state from other rows, such as a moved address or a new
    // coefficient, out of this one.
    sim::SensorModel model(1, 7.0, 1.06);
    for (const QByteArray &earlier : before)
        model.handle(toFrame(earlier));
    QCOMPARE(toBytes(model.handle(toFrame(request))).toHex(' '), reply.toHex(' '));
}

void TestSensorModel::readingFollowsSolution_data() {
    QTest::addColumn<double>("ph");
    QTest::addColumn<double>("gain");
    QTest::addColumn<int>("coefficient");
    QTest::addColumn<int>("raw");
    QTest::addColumn<int>("reported");

    // A two-point calibration at pH 4.00 and 9.18 yields the gain, and then the pH reads true.
    QTest::newRow("acid buffer calibrated") << 4.00 << 1.06 << 106 << 424 << 400;
    // Raw is gain * pH * 100 rounded, so 1.06 * 9.18 * 100 = 973.08 gives 973. Reported is raw *
    // 100 / coefficient rounded, so 97300 / 106 = 917.9 gives 918.
    QTest::newRow("alkaline buffer calibrated") << 9.18 << 1.06 << 106 << 973 << 918;
    QTest::newRow("uncalibrated reads raw") << 9.18 << 1.06 << 100 << 973 << 973;
    QTest::newRow("unit gain") << 6.86 << 1.0 << 100 << 686 << 686;
    QTest::newRow("negative reading") << -1.0 << 1.06 << 100 << -106 << -106;
    QTest::newRow("negative coefficient") << 7.0 << 1.06 << -100 << 742 << -742;
    // 1484 * 100 / 1 = 148400 does not fit a signed 16-bit register and is clamped to 32767.
    QTest::newRow("tiny coefficient saturates") << 14.0 << 1.06 << 1 << 1484 << 32767;
}

void TestSensorModel::readingFollowsSolution() {
    QFETCH(double, ph);
    QFETCH(double, gain);
    QFETCH(int, coefficient);
    QFETCH(int, raw);
    QFETCH(int, reported);

    sim::SensorModel model(1, 7.0, gain);
    QVERIFY(model.setSolutionPh(ph));
    // The coefficient is cast to 16 bits and written as four hex digits, so -100 goes on the wire
    // as FF9C in two's complement.
    const QByteArray write =
        withCrc("01060A04" +
                QByteArray::number(static_cast<quint16>(coefficient), 16).rightJustified(4, '0'));
    QCOMPARE(toBytes(model.handle(toFrame(write))), write);
    // Register values are read back as signed 16 bits, so negative readings compare with the row's
    // int.
    QCOMPARE(static_cast<qint16>(model.registerValue(1)), raw);
    QCOMPARE(static_cast<qint16>(model.registerValue(0)), reported);
}

void TestSensorModel::refusesReadingOutsideRegister() {
    sim::SensorModel model(1, 7.0, 1.06);
    QVERIFY(!model.setSolutionPh(310.0)); // 1.06 * 310 * 100 = 32860 > 32767
    QCOMPARE(model.solutionPh(), 7.0);
    QCOMPARE(model.registerValue(1), 742);
    // 1.06 * 309 * 100 = 32754 fits, so 309 is the largest whole pH accepted at this gain.
    QVERIFY(model.setSolutionPh(309.0));
}

QTEST_APPLESS_MAIN(TestSensorModel)
#include "tst_sensormodel.moc"
