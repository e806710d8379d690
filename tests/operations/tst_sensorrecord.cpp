// The measurement record of registers 0-4: which registers are signed, and what a short or
// inconsistent reply gives.
#include "operations/SensorRecord.h"

#include <QtTest>

class tst_SensorRecord : public QObject {
    Q_OBJECT
private slots:
    void decodesSignedAndUnsigned();
    void refusesAShortOrMiscountedReply();
    void signedHundredthsText_data();
    void signedHundredthsText();
};

namespace {
// Turns a hex string into the byte vector that decodeSensorRecord and replyRegister take. The
// adjacent literal halves used below join into one string before this runs.
std::vector<std::uint8_t> bytes(const char *hex) {
    const QByteArray b = QByteArray::fromHex(hex);
    return {b.begin(), b.end()};
}
} // namespace

void tst_SensorRecord::decodesSignedAndUnsigned() {
    // pH 65436 stays unsigned; raw FF96 is -106, temperature FF38 is -2.00 degrees.
    const auto r = decodeSensorRecord(bytes("01030AFF9CFF96FF3800000064" "0000"));
    QVERIFY(r);
    QCOMPARE(r->phHundredths, 65436);
    QCOMPARE(r->raw, -106);
    QCOMPARE(r->temperatureHundredths, -200);
    QCOMPARE(r->coefficientHundredths, 100);
    // signedRegister builds a two's complement value from the high byte then the low byte: 0x8000
    // is the lowest int16 and 0x7FFF the highest.
    QCOMPARE(signedRegister(0x80, 0x00), std::int16_t(-32768));
    QCOMPARE(signedRegister(0x7F, 0xFF), std::int16_t(32767));
}

void tst_SensorRecord::refusesAShortOrMiscountedReply() {
    // Both a frame too short for the record and one whose byte count does not match give an empty
    // optional rather than a partial record.
    QVERIFY(!decodeSensorRecord(bytes("01030A02E602E609C40000")));            // cut short
    QVERIFY(!decodeSensorRecord(bytes("01030802E602E609C400000064" "0000"))); // byte count 8
    // replyRegister indexes registers within the reply's data. Register 0 of a one-register reply
    // is 100, while asking for register 1, or reading a reply that stops before its data, gives
    // nullopt.
    QCOMPARE(replyRegister(bytes("0103020064" "0000"), 0), std::optional<std::uint16_t>(100));
    QCOMPARE(replyRegister(bytes("0103020064" "0000"), 1), std::nullopt);
    QCOMPARE(replyRegister(bytes("010302"), 0), std::nullopt);
}

void tst_SensorRecord::signedHundredthsText_data() {
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");
    // signedHundredthsText always prints two decimals, unlike hundredthsJson, and keeps the minus
    // sign for -0.05.
    QTest::newRow("2500") << 2500 << "25.00";
    QTest::newRow("5") << 5 << "0.05";
    QTest::newRow("-5") << -5 << "-0.05";
    QTest::newRow("-150") << -150 << "-1.50";
    QTest::newRow("-32768") << -32768 << "-327.68";
}

void tst_SensorRecord::signedHundredthsText() {
    QFETCH(int, value);
    QFETCH(QString, text);
    // The :: prefix picks the free function, because the test slot has the same name.
    QCOMPARE(::signedHundredthsText(value), text);
}

QTEST_GUILESS_MAIN(tst_SensorRecord)
#include "tst_sensorrecord.moc"
