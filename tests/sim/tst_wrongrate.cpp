#include "SimTestFrames.h"
#include "modbus/Crc16.h"
#include "sim/WrongRate.h"

#include <QtTest>

#include <random>

class TestWrongRate : public QObject {
    Q_OBJECT
private slots:
    void heardByteCount_data();
    void heardByteCount();
    void neverPassesForAFrame();
};

void TestWrongRate::heardByteCount_data() {
    QTest::addColumn<int>("sent");
    QTest::addColumn<int>("senderBaud");
    QTest::addColumn<int>("listenerBaud");
    QTest::addColumn<int>("heard");

    QTest::newRow("sensor twice as fast") << 9 << 19200 << 9600 << 5;
    QTest::newRow("sensor half as fast") << 9 << 4800 << 9600 << 18;
    QTest::newRow("sensor 16 times as fast: still a byte") << 2 << 19200 << 1200 << 1;
    // Close rates round to the same count; the model never lets them agree.
    QTest::newRow("rates 2% apart") << 8 << 9600 << 9800 << 9;
    QTest::newRow("listener rate unknown") << 7 << 9600 << 0 << 8;
    QTest::newRow("nothing sent") << 0 << 19200 << 9600 << 0;
}

void TestWrongRate::heardByteCount() {
    QFETCH(int, sent);
    QFETCH(int, senderBaud);
    QFETCH(int, listenerBaud);
    QFETCH(int, heard);

    const std::vector<std::uint8_t> bytes(static_cast<std::size_t>(sent), 0x55);
    QCOMPARE(static_cast<int>(sim::heardAtWrongRate(bytes, senderBaud, listenerBaud).size()),
             heard);
}

// Random replies of every length a read can have, at rates both ways: among this many, some
// garbled prefixes end in a valid CRC by chance unless the model prevents it.
void TestWrongRate::neverPassesForAFrame() {
    std::mt19937 random(7305);
    std::uniform_int_distribution<int> byte(0, 255);
    const int rates[][2] = {{19200, 9600}, {9600, 19200}, {4800, 9600}, {9600, 2400}};
    for (int trial = 0; trial < 40000; ++trial) {
        // Station, function, count, then 1 to 12 registers, then the CRC.
        std::vector<std::uint8_t> sent(static_cast<std::size_t>(3 + (trial % 12 + 1) * 2));
        for (auto &b : sent)
            b = static_cast<std::uint8_t>(byte(random));
        const std::uint16_t sentCrc = modbus::crc16(sent.data(), sent.size());
        sent.push_back(static_cast<std::uint8_t>(sentCrc & 0xFF));
        sent.push_back(static_cast<std::uint8_t>(sentCrc >> 8));
        const auto &[sender, listener] = rates[trial % 4];
        const std::vector<std::uint8_t> heard = sim::heardAtWrongRate(sent, sender, listener);
        QVERIFY(heard.size() != sent.size());
        for (std::size_t length = 4; length <= heard.size(); ++length) {
            const std::uint16_t crc = modbus::crc16(heard.data(), length - 2);
            const bool valid = heard[length - 2] == (crc & 0xFF) && heard[length - 1] == (crc >> 8);
            QVERIFY2(!valid, qPrintable(simtest::toBytes(heard).toHex(' ')));
        }
        if (heard.size() == sent.size() * 2) // a slow sensor: two heard bytes for each sent one
            QVERIFY(heard[0] != sent[0] && heard[1] != sent[0]);
    }
}

QTEST_APPLESS_MAIN(TestWrongRate)
#include "tst_wrongrate.moc"
