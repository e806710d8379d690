/*
 * Checks the Modbus CRC-16 helpers against the standard check value and hand-written request
 * frames. Each frame row goes through four producers: the raw checksum, the hi and lo outputs of
 * Crc16, the in-place frame completer and the vector appender. All four must agree byte for byte
 * with the expected wire text, where the low-order CRC byte travels first, and the end-of-frame
 * validator must then accept the result. Further cases pin down edge behaviour: bytes 6 and 7 must
 * not feed the checksum, each call overwrites the outputs, and the last-index argument is expected
 * to clamp above the frame and cover nothing below zero.
 */
#include "modbus/Crc16.h"
#include "tests/support/ReferenceCrc.h"

#include <QByteArray>
#include <QTest>

#include <algorithm>
#include <vector>

namespace {

// "01 03 00 00 00 02" -> frame bytes; bytes not given stay 0.
RequestFrame frameFrom(const char *hex) {
    // fromHex skips the spaces between pairs, so "01 03" gives two bytes; the loop also stops at
    // frame.size(), so longer input is cut off.
    const QByteArray bytes = QByteArray::fromHex(hex);
    // Value-initialised, so unfilled bytes are zero; a six-byte body leaves bytes 6 and 7 as 00.
    RequestFrame frame{};
    for (int i = 0; i < bytes.size() && i < int(frame.size()); ++i)
        frame[i] = static_cast<std::uint8_t>(bytes[i]);
    return frame;
}

} // namespace

class TestCrc16 : public QObject {
    Q_OBJECT

private slots:
    void checkValue();
    void frames_data();
    void frames();
    void endsWithValidCrc_data();
    void endsWithValidCrc();
    void ignoresBytesSixAndSeven();
    void lastCallWins();
    void rangeOfJ_data();
    void rangeOfJ();
};

void TestCrc16::checkValue() {
    const char text[] = "123456789";
    // 0x4B37 is the standard check value of this CRC over the nine ASCII digits 1 to 9.
    QCOMPARE(modbus::crc16(reinterpret_cast<const std::uint8_t *>(text), 9), std::uint16_t(0x4B37));
    // With no bytes the register keeps its start value 0xFFFF, and a null pointer is accepted when
    // the length is zero.
    QCOMPARE(modbus::crc16(nullptr, 0), std::uint16_t(0xFFFF));
}

void TestCrc16::frames_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("crc");
    QTest::addColumn<QByteArray>("frame");

    // Each row gives a six-byte body, its CRC as a number and the full frame; 0x0BC4 appears on
    // the wire as C4 0B, low byte first.
    QTest::newRow("query 1") << QByteArray("01 03 00 00 00 02") << 0x0BC4
                             << QByteArray("01 03 00 00 00 02 C4 0B");
    QTest::newRow("query 2") << QByteArray("02 03 00 00 00 02") << 0x38C4
                             << QByteArray("02 03 00 00 00 02 C4 38");
    QTest::newRow("read 4") << QByteArray("01 03 00 04 00 01") << 0xCBC5
                            << QByteArray("01 03 00 04 00 01 C5 CB");
    QTest::newRow("address 2") << QByteArray("01 06 0B 00 00 02") << 0x2F0A
                               << QByteArray("01 06 0B 00 00 02 0A 2F");
    QTest::newRow("address read") << QByteArray("FA 25 02 00 00 01") << 0xFE99
                                  << QByteArray("FA 25 02 00 00 01 99 FE");
    QTest::newRow("address 1") << QByteArray("01 06 0B 00 00 01") << 0x2E4A
                               << QByteArray("01 06 0B 00 00 01 4A 2E");
    QTest::newRow("address 5") << QByteArray("01 06 0B 00 00 05") << 0xED4B
                               << QByteArray("01 06 0B 00 00 05 4B ED");
    QTest::newRow("query 15") << QByteArray("0F 03 00 00 00 02") << 0x25C5
                              << QByteArray("0F 03 00 00 00 02 C5 25");
    QTest::newRow("read 11") << QByteArray("0B 03 00 04 00 01") << 0x61C5
                             << QByteArray("0B 03 00 04 00 01 C5 61");
    QTest::newRow("read 1") << QByteArray("01 03 00 01 00 01") << 0xCAD5
                            << QByteArray("01 03 00 01 00 01 D5 CA");
    QTest::newRow("write 100") << QByteArray("01 06 0A 04 00 64") << 0x38CA
                               << QByteArray("01 06 0A 04 00 64 CA 38");
    QTest::newRow("write 500") << QByteArray("01 06 0A 04 01 F4") << 0xC4CB
                               << QByteArray("01 06 0A 04 01 F4 CB C4");
    QTest::newRow("write -100") << QByteArray("01 06 0A 04 FF 9C") << 0x4A8A
                                << QByteArray("01 06 0A 04 FF 9C 8A 4A");
}

void TestCrc16::frames() {
    QFETCH(QByteArray, body);
    QFETCH(int, crc);
    QFETCH(QByteArray, frame);

    const RequestFrame bodyFrame = frameFrom(body);
    // bodyFrame still holds zeros in bytes 6 and 7, and passing 6 keeps them out of the sum.
    QCOMPARE(int(modbus::crc16(bodyFrame.data(), 6)), crc);

    // Preset to non-zero values so the comparisons prove Crc16 wrote both outputs rather than
    // leaving them as they were.
    std::uint8_t hi = 0x11;
    std::uint8_t lo = 0x22;
    // Here 5 is the index of the last body byte, so bytes 0 through 5 are summed; rangeOfJ shows 7
    // covering the whole eight-byte frame.
    Crc16(bodyFrame, 5, hi, lo);
    QCOMPARE(int(hi), crc & 0xFF); // the low-order byte, despite the name
    QCOMPARE(int(lo), crc >> 8);

    RequestFrame completed = bodyFrame;
    hi = lo = 0;
    // completeFrame fills bytes 6 and 7 in place and reports the same two bytes through hi and lo.
    modbus::completeFrame(completed, hi, lo);
    QCOMPARE(hexOf(completed), frame);
    QCOMPARE(int(hi), crc & 0xFF);
    QCOMPARE(int(lo), crc >> 8);

    // Only the six body bytes go in; appendCrc must grow the vector to eight bytes equal to the
    // completed array.
    std::vector<std::uint8_t> appended(bodyFrame.begin(), bodyFrame.begin() + 6);
    modbus::appendCrc(appended);
    QCOMPARE(appended.size(), std::size_t(8));
    QVERIFY(std::equal(appended.begin(), appended.end(), completed.begin()));
    // A frame that ends in its own CRC must check as valid, which ties the producers to the
    // validator.
    QVERIFY(modbus::endsWithValidCrc(appended.data(), appended.size()));
}

void TestCrc16::endsWithValidCrc_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("n");
    QTest::addColumn<bool>("valid");

    // n bounds the bytes judged, so bytes past n do not count; the next two rows show the same
    // bytes fail once the extra 00 FF fall inside n.
    QTest::newRow("request") << QByteArray("010300000002C40B") << 8 << true;
    QTest::newRow("reply, noise after n") << QByteArray("0103020064B9AF00FF") << 7 << true;
    QTest::newRow("noise counted in") << QByteArray("0103020064B9AF00FF") << 9 << false;
    QTest::newRow("one body bit flipped") << QByteArray("010300000003C40B") << 8 << false;
    // fromHex skips the space, leaving the pair 0B C4, which fails because the low byte must come
    // first.
    QTest::newRow("CRC bytes swapped") << QByteArray("010300000002 0BC4") << 8 << false;
    // Four bytes, a station byte, a function byte and the CRC, is the shortest length expected to
    // pass.
    QTest::newRow("shortest frame") << QByteArray("01834181") << 4 << true;
    // Both end in the CRC of the bytes before them, yet are too short to be a frame.
    QTest::newRow("CRC of nothing") << QByteArray("FFFF") << 2 << false;
    QTest::newRow("three bytes") << QByteArray("00BF40") << 3 << false;
    // With n of 0 no byte is checked and the expected result is false.
    QTest::newRow("empty") << QByteArray() << 0 << false;
}

void TestCrc16::endsWithValidCrc() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, n);
    QFETCH(bool, valid);
    const QByteArray raw = QByteArray::fromHex(bytes);
    QCOMPARE(modbus::endsWithValidCrc(reinterpret_cast<const std::uint8_t *>(raw.constData()),
                                      std::size_t(n)),
             valid);
}

void TestCrc16::ignoresBytesSixAndSeven() {
    // A frame completed once and completed again must keep the same CRC.
    RequestFrame frame = frameFrom("01 03 00 00 00 02 AA 55");
    std::uint8_t hi = 0;
    std::uint8_t lo = 0;
    // AA 55 in bytes 6 and 7 must not feed the sum, so the result matches the frame built from
    // zeros in frames().
    modbus::completeFrame(frame, hi, lo);
    QCOMPARE(hexOf(frame), QByteArray("01 03 00 00 00 02 C4 0B"));
    // Bytes 6 and 7 now hold the CRC itself; if they were summed, the frame would change on this
    // call.
    modbus::completeFrame(frame, hi, lo);
    QCOMPARE(hexOf(frame), QByteArray("01 03 00 00 00 02 C4 0B"));
}

void TestCrc16::lastCallWins() {
    std::uint8_t hi = 0;
    std::uint8_t lo = 0;
    // The first call's C4 0B must be fully replaced: hi and lo end as 99 and FE, the low and high
    // bytes of 0xFE99, with nothing carried over.
    Crc16(frameFrom("01 03 00 00 00 02"), 5, hi, lo);
    Crc16(frameFrom("FA 25 02 00 00 01"), 5, hi, lo);
    QCOMPARE(int(hi), 0x99);
    QCOMPARE(int(lo), 0xFE);
}

void TestCrc16::rangeOfJ_data() {
    QTest::addColumn<int>("j");
    QTest::addColumn<int>("crc");

    // Over a whole valid frame the CRC comes out 0; over no bytes it stays at its start 0xFFFF.
    QTest::newRow("first byte only") << 0 << 0x807E;
    QTest::newRow("whole frame") << 7 << 0x0000;
    // Index 8 is one past the eight-byte frame; the expected 0 means summing stops at index 7.
    QTest::newRow("past the end clamps") << 8 << 0x0000;
    QTest::newRow("far past the end") << 32767 << 0x0000;
    // Any negative index leaves the register at 0xFFFF, so both outputs read FF.
    QTest::newRow("negative covers nothing") << -1 << 0xFFFF;
    QTest::newRow("most negative") << -32768 << 0xFFFF;
}

void TestCrc16::rangeOfJ() {
    QFETCH(int, j);
    QFETCH(int, crc);

    // A complete frame with its own CRC, so summing all eight bytes gives 0; this marks exactly
    // where coverage ends.
    const RequestFrame frame = frameFrom("01 06 0A 04 FF 9C 8A 4A");
    std::uint8_t hi = 0x11;
    std::uint8_t lo = 0x22;
    // 32767 and -32768 are the extremes of int16_t, so the clamp is exercised at both limits of
    // the type.
    Crc16(frame, std::int16_t(j), hi, lo);
    QCOMPARE(int(hi), crc & 0xFF);
    QCOMPARE(int(lo), crc >> 8);
}

// The tests need no event loop, so main creates no application object.
QTEST_APPLESS_MAIN(TestCrc16)
#include "tst_crc16.moc"
