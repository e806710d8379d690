/*
 * Checks the hex text helpers: FormatHex against printf's %02X for all 256 byte values, hexText's
 * spacing and empty cases, requestText over a fixed eight-byte frame, and replyText over a byte
 * vector. The three list formats differ in where the space goes: between bytes, after each byte,
 * or before each byte.
 */
#include "modbus/HexText.h"

#include <QTest>

#include <cstdio>

class TestHexText : public QObject {
    Q_OBJECT

private slots:
    void everyByte();
    void hexText();
    void requestText();
    void replyText_data();
    void replyText();
};

void TestHexText::everyByte() {
    for (int b = 0; b <= 255; ++b) {
        char expected[3];
        std::snprintf(expected, sizeof expected, "%02X", b);
        QCOMPARE(FormatHex(std::uint8_t(b)), std::string(expected));
    }
    // Int arguments convert to the byte type and give the same two uppercase digits.
    QCOMPARE(FormatHex(10), std::string("0A"));
    QCOMPARE(FormatHex(255), std::string("FF"));
}

void TestHexText::hexText() {
    const std::uint8_t bytes[] = {0x01, 0x0A, 0xFF};
    QCOMPARE(modbus::hexText(bytes, 3), std::string("01 0A FF"));
    QCOMPARE(modbus::hexText(bytes, 1), std::string("01"));
    QCOMPARE(modbus::hexText(bytes, 0), std::string());
    // A null pointer yields empty text whatever the count.
    QCOMPARE(modbus::hexText(nullptr, 3), std::string());
}

void TestHexText::requestText() {
    QCOMPARE(modbus::requestText({0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0xC4, 0x0B}),
             std::string("01 03 00 00 00 02 C4 0B "));
    QCOMPARE(modbus::requestText({0xFA, 0x25, 0x02, 0x00, 0x00, 0x01, 0x99, 0xFE}),
             std::string("FA 25 02 00 00 01 99 FE "));
    // Empty braces give an all-zero frame, which is still printed as eight bytes with a trailing
    // space.
    QCOMPARE(modbus::requestText({}), std::string("00 00 00 00 00 00 00 00 "));
}

void TestHexText::replyText_data() {
    QTest::addColumn<std::vector<std::uint8_t>>("reply");
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("none") << std::vector<std::uint8_t>{} << QByteArray("");
    // Each byte is preceded by a space, so one byte gives " 0A" and no bytes give empty text.
    QTest::newRow("one") << std::vector<std::uint8_t>{0x0A} << QByteArray(" 0A");
    QTest::newRow("read reply") << std::vector<std::uint8_t>{0x01, 0x03, 0x02, 0x00,
                                                             0x64, 0xB9, 0xAF}
                                << QByteArray(" 01 03 02 00 64 B9 AF");
}

void TestHexText::replyText() {
    QFETCH(std::vector<std::uint8_t>, reply);
    QFETCH(QByteArray, text);
    QCOMPARE(QByteArray::fromStdString(modbus::replyText(reply)), text);
}

QTEST_APPLESS_MAIN(TestHexText)
#include "tst_hextext.moc"
