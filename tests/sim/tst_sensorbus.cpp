/*
 * Checks sim::SensorBus, a set of simulated stations at given addresses on one line. handle takes
 * one request frame and returns the reply bytes, which are empty when no station answers. exchange
 * builds a bus, applies a row's steps of muting, unmuting or written requests, then compares the
 * reply to one request. solutionPerStation checks setSolutionPh for one station and for all
 * stations through register 1.
 */
#include "SimTestFrames.h"
#include "sim/SensorBus.h"

#include <QtTest>

using simtest::toBytes;
using simtest::toFrame;
using simtest::withCrc;

namespace {

// Narrows each listed address to a byte for the SensorBus constructor.
std::vector<std::uint8_t> stations(const QList<int> &addresses) {
    std::vector<std::uint8_t> result;
    for (const int address : addresses)
        result.push_back(static_cast<std::uint8_t>(address));
    return result;
}

} // namespace

class TestSensorBus : public QObject {
    Q_OBJECT
private slots:
    void exchange_data();
    void exchange();
    void solutionPerStation();
};

void TestSensorBus::exchange_data() {
    QTest::addColumn<QList<int>>("addresses");
    // Done first, in order: "mute N", "unmute N", or a request as hex without its CRC (its reply
    // is not checked here).
    QTest::addColumn<QStringList>("steps");
    // The request is sent whole, CRC included; reply is empty where the bus must stay silent.
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");

    const QList<int> bus{1, 2, 5};
    const QStringList none;
    const QByteArray silent;
    // A function 06 write to station 2 of register 0x0A04 with value 0x006A. The rows below read
    // that value back at register 4 of station 2.
    const QString coefficient106On2 = QStringLiteral("02060A04006A");

    QTest::newRow("each station answers its own address")
        << bus << none << withCrc("050300040001") << withCrc("0503020064");
    QTest::newRow("no station at the address") << bus << none << withCrc("030300040001") << silent;
    // The last two bytes are 0000 rather than the CRC, so no station replies.
    QTest::newRow("bad CRC ignored")
        << bus << none << QByteArray::fromHex("0503000400010000") << silent;
    // Register 5 gives an exception reply, function 0x83 with code 02, under station 5's own
    // address.
    QTest::newRow("errors come from the station asked")
        << bus << none << withCrc("050300050001") << withCrc("058302");

    QTest::newRow("a write changes only its station")
        << bus << QStringList{coefficient106On2} << withCrc("010300040001")
        << withCrc("0103020064");
    QTest::newRow("the written station holds it")
        << bus << QStringList{coefficient106On2} << withCrc("020300040001")
        << withCrc("020302006A");

    QTest::newRow("muted station silent")
        << bus << QStringList{"mute 2"} << withCrc("020300040001") << silent;
    QTest::newRow("the others answer while one is muted")
        << bus << QStringList{"mute 2"} << withCrc("050300040001") << withCrc("0503020064");
    // A write made while muted is lost: after unmuting, register 4 still reads 0x0064.
    QTest::newRow("muted station ignores writes")
        << bus << QStringList{"mute 2", coefficient106On2, "unmute 2"} << withCrc("020300040001")
        << withCrc("0203020064");
    QTest::newRow("unmuted station keeps its state")
        << bus << QStringList{coefficient106On2, "mute 2", "unmute 2"} << withCrc("020300040001")
        << withCrc("020302006A");

    // Writing 7 to register 0x0B00 of station 2 moves that station to address 7.
    QTest::newRow("address change moves one station")
        << bus << QStringList{"02060B000007"} << withCrc("070300040001") << withCrc("0703020064");
    QTest::newRow("its old address goes silent")
        << bus << QStringList{"02060B000007"} << withCrc("020300040001") << silent;
    QTest::newRow("its neighbours stay")
        << bus << QStringList{"02060B000007"} << withCrc("050300040001") << withCrc("0503020064");
    QTest::newRow("moved station keeps its state")
        << bus << QStringList{coefficient106On2, "02060B000007"} << withCrc("070300040001")
        << withCrc("070302006A");
    // The change is refused with function 0x86 and code 03 while another station holds address 5,
    // even a muted one.
    QTest::newRow("change onto a held address refused")
        << bus << none << withCrc("02060B000005") << withCrc("028603");
    QTest::newRow("refused change leaves the station where it was")
        << bus << QStringList{"02060B000005"} << withCrc("020300040001") << withCrc("0203020064");
    QTest::newRow("change onto a muted station's address refused")
        << bus << QStringList{"mute 5"} << withCrc("02060B000005") << withCrc("028603");
    QTest::newRow("change onto its own address accepted")
        << bus << none << withCrc("02060B000002") << withCrc("02060102");

    // In these rows the address read is answered only when exactly one unmuted station hears it,
    // and the reply carries that station's address.
    QTest::newRow("address read with several stations heard")
        << bus << none << withCrc("FA2502000001") << silent;
    QTest::newRow("address read with one station heard")
        << bus << QStringList{"mute 1", "mute 5"} << withCrc("FA2502000001") << withCrc("02250102");
    QTest::newRow("address read with every station muted")
        << bus << QStringList{"mute 1", "mute 2", "mute 5"} << withCrc("FA2502000001") << silent;
    QTest::newRow("address read of a single station")
        << QList<int>{9} << none << withCrc("FA2502000001") << withCrc("09250109");

    QTest::newRow("broadcast write reaches every station")
        << bus << QStringList{"00060A04006A"} << withCrc("050300040001") << withCrc("050302006A");
    QTest::newRow("broadcast write misses a muted station")
        << bus << QStringList{"mute 5", "00060A04006A", "unmute 5"} << withCrc("050300040001")
        << withCrc("0503020064");
    // A broadcast address change is refused while several stations hear it, so station 1 stays at
    // 1. With one station listening, that station moves to 9.
    QTest::newRow("broadcast address change on a bus refused")
        << bus << QStringList{"00060B000009"} << withCrc("010300040001") << withCrc("0103020064");
    QTest::newRow("broadcast address change heard by one station")
        << bus << QStringList{"mute 1", "mute 5", "00060B000009"} << withCrc("090300040001")
        << withCrc("0903020064");
    QTest::newRow("broadcast address change of a single station")
        << QList<int>{1} << QStringList{"00060B000009"} << withCrc("090300040001")
        << withCrc("0903020064");
}

void TestSensorBus::exchange() {
    QFETCH(QList<int>, addresses);
    QFETCH(QStringList, steps);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);

    sim::SensorBus bus(stations(addresses), 7.0, 1.06);
    // A step of two words is mute or unmute and must succeed. Any other step is hex that gets its
    // CRC and is sent, and its reply is not used.
    for (const QString &step : steps) {
        const QStringList words = step.split(' ');
        if (words.size() == 2)
            QVERIFY(bus.setMuted(static_cast<std::uint8_t>(words[1].toInt()), words[0] == "mute"));
        else
            bus.handle(toFrame(withCrc(step.toLatin1())));
    }
    // Compared as spaced hex so that a failure prints readable bytes.
    QCOMPARE(toBytes(bus.handle(toFrame(request))).toHex(' '), reply.toHex(' '));
}

void TestSensorBus::solutionPerStation() {
    sim::SensorBus bus({1, 2, 5}, 7.0, 1.06);
    // Station 2 now reads 424 = 1.06 × 4.0 × 100, while stations 1 and 5 keep 742 = 1.06 × 7.0 ×
    // 100.
    QVERIFY(bus.setSolutionPh(2, 4.0));
    QCOMPARE(bus.station(1)->registerValue(1), 742);
    QCOMPARE(bus.station(2)->registerValue(1), 424);
    QCOMPARE(bus.station(5)->registerValue(1), 742);

    QVERIFY(!bus.setSolutionPh(3, 4.0)); // no such station
    QVERIFY(!bus.setMuted(3, true));
    QCOMPARE(bus.station(3), nullptr);
    QVERIFY(!bus.setSolutionPh(5, 400.0)); // 1.06 * 400 * 100 does not fit the register
    QCOMPARE(bus.station(5)->registerValue(1), 742);

    // The one-argument form sets every station: 1.06 × 9.18 × 100 = 973.08, which reads as 973.
    QVERIFY(bus.setSolutionPh(9.18));
    for (const std::uint8_t address : {1, 2, 5})
        QCOMPARE(bus.station(address)->registerValue(1), 973);
    // A failed bus-wide set leaves every station's value as it was.
    QVERIFY(!bus.setSolutionPh(400.0));
    QCOMPARE(bus.station(2)->registerValue(1), 973);
}

QTEST_APPLESS_MAIN(TestSensorBus)
#include "tst_sensorbus.moc"
