/*
 * Checks that each request body builder lays out the six body bytes expected on the wire with the
 * two CRC bytes left zero. completeFrame must then write the CRC that turns the body into the full
 * frame. The frames are the same hand-written ones used in tst_crc16.cpp, so the builders and the
 * CRC are tied to the same bytes.
 */
#include "modbus/Crc16.h"
#include "modbus/RequestFrame.h"
#include "tests/support/ReferenceCrc.h"

#include <QByteArray>
#include <QTest>

class TestRequestFrame : public QObject {
    Q_OBJECT

private slots:
    void bodies_data();
    void bodies();
};

void TestRequestFrame::bodies_data() {
    // RequestFrame serves as a column type; its hex text shows eight bytes.
    QTest::addColumn<RequestFrame>("body");
    QTest::addColumn<QByteArray>("frame");

    using namespace modbus;
    QTest::newRow("measurement query")
        << measurementQueryBody(0x0F, 0x03, 0, 2) << QByteArray("0F 03 00 00 00 02 C5 25");
    QTest::newRow("measurement query, other start")
        << measurementQueryBody(0x01, 0x03, 4, 1) << QByteArray("01 03 00 04 00 01 C5 CB");
    QTest::newRow("parameter read")
        << parameterReadBody(0x0B, 0x03, 0x04) << QByteArray("0B 03 00 04 00 01 C5 61");
    QTest::newRow("parameter read, register 1")
        << parameterReadBody(0x01, 0x03, 0x01) << QByteArray("01 03 00 01 00 01 D5 CA");
    QTest::newRow("parameter write 100")
        << parameterWriteBody(0x01, 0x04, 100) << QByteArray("01 06 0A 04 00 64 CA 38");
    QTest::newRow("parameter write 500")
        << parameterWriteBody(0x01, 0x04, 500) << QByteArray("01 06 0A 04 01 F4 CB C4");
    // 0xFF9C is -100 in 16-bit two's complement, as the row name says.
    QTest::newRow("parameter write -100")
        << parameterWriteBody(0x01, 0x04, 0xFF9C) << QByteArray("01 06 0A 04 FF 9C 8A 4A");
    QTest::newRow("address change")
        << addressChangeBody(0x01, 0x05) << QByteArray("01 06 0B 00 00 05 4B ED");
    // The address-read body takes no arguments, so its bytes are fixed.
    QTest::newRow("address read") << addressReadBody() << QByteArray("FA 25 02 00 00 01 99 FE");
}

void TestRequestFrame::bodies() {
    QFETCH(RequestFrame, body);
    QFETCH(QByteArray, frame);

    // The first 18 characters are six "XX " groups, so the body must equal the frame with 00 00
    // where the CRC goes.
    QCOMPARE(hexOf(body), frame.left(18) + "00 00");

    std::uint8_t hi = 0;
    std::uint8_t lo = 0;
    // completeFrame sums bytes 0 to 5 and writes bytes 6 and 7 in place.
    modbus::completeFrame(body, hi, lo);
    QCOMPARE(hexOf(body), frame);
}

QTEST_APPLESS_MAIN(TestRequestFrame)
#include "tst_requestframe.moc"
