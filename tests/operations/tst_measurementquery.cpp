/*
 * Tests the measurement query. `queryValidationMessage` picks the message for the first failing
 * box, `queryBody` builds the six-byte read request, and `decodeQuery` turns a read reply into
 * four optional box texts plus a black-text flag per box. The validation rows fix the order in
 * which boxes are checked. The body rows fix how fractions, out-of-byte values and unparsable text
 * become bytes. The decode rows feed replies built by `readReply` through different start offsets
 * and truncations.
 */
#include "FrameExpectation.h"
#include "modbus/Crc16.h"
#include "operations/MeasurementQuery.h"
#include "operations/Messages.h"

#include <QtTest>

// Registers `ModbusFields` with Qt's meta-type system so it can serve as a QTest column and a
// `QFETCH` type.
Q_DECLARE_METATYPE(ModbusFields)

namespace {

// Puts the four texts into `ModbusFields` in the order the rows give them: station, function,
// start, length.
ModbusFields fields(const QString &station, const QString &function, const QString &start,
                    const QString &length) {
    return {station, function, start, length};
}


// A read reply announcing `count` data bytes and carrying `registers` registers; register k
// holds 100 * (k + 1) so each box shows which register it got. CRC bytes follow a full reply.
QByteArray readReply(int count, int registers) {
    // Two header bytes come first, then the announced count at index 2, then each register as high
    // byte followed by low byte.
    QByteArray reply = QByteArray::fromHex("0103");
    reply.append(char(count));
    for (int k = 0; k < registers; ++k) {
        // For example, k = 0 gives 100, sent as 00 64, and k = 4 gives 500, sent as 01 F4.
        const int value = 100 * (k + 1);
        reply.append(char(value >> 8)).append(char(value & 0xFF));
    }
    // The trailing bytes are added only when the registers cover the count. So `readReply(14, 3)`
    // ends right after its six data bytes and models a reply that was cut off.
    if (2 * registers >= count)
        reply.append(QByteArray::fromHex("AA55"));
    return reply;
}

// `decodeQuery` takes a byte vector; this copies the reply's chars into one.
std::vector<std::uint8_t> bytes(const QByteArray &data) {
    return {data.cbegin(), data.cend()};
}

} // namespace

class TestMeasurementQuery : public QObject {
    Q_OBJECT

private slots:
    void validation_data();
    void validation();
    void body_data();
    void body();
    void decode_data();
    void decode();
};

void TestMeasurementQuery::validation_data() {
    QTest::addColumn<ModbusFields>("input");
    QTest::addColumn<QString>("message"); // empty: the query may be sent

    const QString station = QString::fromUtf8(msg::kStationFormat);
    const QString function = QString::fromUtf8(msg::kFunctionFormat);
    const QString length = QString::fromUtf8(msg::kLengthFormat);
    const QString start = QString::fromUtf8(msg::kStartFormat);
    const QString range = QString::fromUtf8(msg::kLengthRange);

    QTest::newRow("defaults") << fields("1", "3", "0", "2") << QString();
    // Boxes are checked in the order station, function, length, start, and the first failure wins.
    // Any format failure comes before the length range, so start "x" with length 8 gives the start
    // message.
    QTest::newRow("nothing a number: station wins") << fields("a", "b", "c", "d") << station;
    QTest::newRow("empty station") << fields("", "3", "0", "2") << station;
    QTest::newRow("function before length") << fields("1", "x", "0", "x") << function;
    QTest::newRow("length before start") << fields("1", "3", "x", "x") << length;
    QTest::newRow("start not a number") << fields("1", "3", "x", "2") << start;
    QTest::newRow("format before range") << fields("1", "3", "x", "8") << start;
    // Length has only an upper bound: 8 is refused, 7.9 floors to 7 and passes, and 0 and -1 pass
    // too.
    QTest::newRow("length 8") << fields("1", "3", "0", "8") << range;
    QTest::newRow("length 7.9 is 7") << fields("1", "3", "0", "7.9") << QString();
    QTest::newRow("length 0 has no lower bound") << fields("1", "3", "0", "0") << QString();
    QTest::newRow("negative length passes") << fields("1", "3", "0", "-1") << QString();
    // Validation only asks whether the station is a number; 300 passes here and is sent as 0 in
    // the body.
    QTest::newRow("out-of-byte station passes") << fields("300", "3", "0", "2") << QString();
}

void TestMeasurementQuery::validation() {
    QFETCH(ModbusFields, input);
    QFETCH(QString, message);

    // Comparing both `value_or` and `has_value` also requires that "no message" is an empty
    // optional, not an empty string.
    const std::optional<QString> result = queryValidationMessage(input);
    QCOMPARE(result.value_or(QString()), message);
    QCOMPARE(result.has_value(), !message.isEmpty());
}

void TestMeasurementQuery::body_data() {
    QTest::addColumn<ModbusFields>("input");
    QTest::addColumn<QByteArray>("expected");

    const auto hex = [](const char *text) { return QByteArray::fromHex(text); };
    QTest::newRow("defaults with CRC") << fields("1", "3", "0", "2") << hex("01030000 0002 C40B");
    // Function is rounded half to even, while station and start use their whole part: function 2.5
    // sends 2, function 3.5 sends 4, and station 2.9 sends 2.
    QTest::newRow("function 2.5 sends 2") << fields("1", "2.5", "0", "2") << hex("010200000002");
    QTest::newRow("function 3.5 sends 4") << fields("1", "3.5", "0", "2") << hex("010400000002");
    QTest::newRow("station whole part") << fields("2.9", "3", "0", "2") << hex("020300000002");
    // A value that does not fit a byte is sent as 0 instead of being refused: station 300 does,
    // and so does function 255.6, which rounds to 256.
    QTest::newRow("station 300 sends 0") << fields("300", "3", "0", "2") << hex("000300000002");
    QTest::newRow("function 255.6 sends 0")
        << fields("1", "255.6", "0", "2") << hex("010000000002");
    QTest::newRow("start whole part") << fields("1", "3", "3.99", "7") << hex("010300030007");
    // A negative or unparsable start or length is sent as 0, because -0.5 floors to -1 and length
    // -1 fails the byte check as well.
    QTest::newRow("negative start sends 0") << fields("1", "3", "-0.5", "2") << hex("010300000002");
    QTest::newRow("length -1 sends 0") << fields("1", "3", "0", "-1") << hex("010300000000");
    QTest::newRow("unparsable fields send 0") << fields("x", "y", "z", "w") << hex("000000000000");
}

void TestMeasurementQuery::body() {
    QFETCH(ModbusFields, input);
    QFETCH(QByteArray, expected);

    QCOMPARE(asSent(queryBody(input), expected), padded(expected));
}

void TestMeasurementQuery::decode_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QStringList>("values"); // "-": the box is left as it is
    QTest::addColumn<QString>("black");      // one digit per box

    const QStringList none{"-", "-", "-", "-"};
    // Boxes take every other register: box 0 gets register 0, box 1 register 2, box 2 register 4
    // and box 3 register 6. Box 2 shows thousandths and the others hundredths, so `readReply`'s
    // values 100, 300, 500 and 700 show as 1.00, 3.00, 0.500 and 7.00.
    QTest::newRow("count 0") << readReply(0, 0) << "0" << none << "0000";
    QTest::newRow("count 2") << readReply(2, 1) << "0" << QStringList{"1.00", "-", "-", "-"}
                             << "1000";
    QTest::newRow("count 4: register 1 skipped")
        << readReply(4, 2) << "0" << QStringList{"1.00", "-", "-", "-"} << "1000";
    QTest::newRow("count 6") << readReply(6, 3) << "0" << QStringList{"1.00", "3.00", "-", "-"}
                             << "1100";
    QTest::newRow("count 8") << readReply(8, 4) << "0" << QStringList{"1.00", "3.00", "-", "-"}
                             << "1100";
    QTest::newRow("count 10: box 2 in thousandths")
        << readReply(10, 5) << "0" << QStringList{"1.00", "3.00", "0.500", "-"} << "1110";
    QTest::newRow("count 12") << readReply(12, 6) << "0"
                              << QStringList{"1.00", "3.00", "0.500", "-"} << "1110";
    QTest::newRow("count 14") << readReply(14, 7) << "0"
                              << QStringList{"1.00", "3.00", "0.500", "7.00"} << "1111";
    // Registers beyond the sixth feed no box, so count 18 with nine registers shows the same as
    // count 14.
    QTest::newRow("rows past the fourth are dropped")
        << readReply(18, 9) << "0" << QStringList{"1.00", "3.00", "0.500", "7.00"} << "1111";
    QTest::newRow("start 1 has no offset")
        << readReply(14, 7) << "1" << QStringList{"1.00", "3.00", "0.500", "7.00"} << "1111";
    QTest::newRow("start 1.9 is 1")
        << readReply(6, 3) << "1.9" << QStringList{"1.00", "3.00", "-", "-"} << "1100";
    // With start 2 the boxes move by two. Box 2 shows register 0 (100 in thousandths, 0.100) and
    // box 3 shows register 2 (300, 3.00). Boxes 0 and 1 are left alone but still turn black.
    QTest::newRow("start 2 shifts by two")
        << readReply(14, 7) << "2" << QStringList{"-", "-", "0.100", "3.00"} << "1111";
    // Any other whole part fills no box, yet the black flags still follow the registers present;
    // an unparsable start counts as no offset.
    QTest::newRow("start 3: no box, rows still black") << readReply(14, 7) << "3" << none << "1111";
    QTest::newRow("start -1: no box") << readReply(6, 3) << "-1" << none << "1100";
    QTest::newRow("huge start: no box") << readReply(6, 3) << "1e300" << none << "1100";
    QTest::newRow("start not a number: no offset")
        << readReply(6, 3) << "abc" << QStringList{"1.00", "3.00", "-", "-"} << "1100";
    // Registers are unsigned: FF9C is 65436, which shows as 654.36 in hundredths or 65.436 in
    // thousandths.
    QTest::newRow("65436 in hundredths") << QByteArray::fromHex("010302FF9C0000") << "0"
                                         << QStringList{"654.36", "-", "-", "-"} << "1000";
    QTest::newRow("65436 in thousandths") << QByteArray::fromHex("010302FF9C0000") << "2"
                                          << QStringList{"-", "-", "65.436", "-"} << "1000";
    // Fixed decimals keep a leading zero: register value 5 shows as 0.05 in hundredths and 0.005
    // in thousandths, and 0 shows as 0.00.
    QTest::newRow("small values keep a leading zero")
        << QByteArray::fromHex("01030A0005000000000000000500") << "0"
        << QStringList{"0.05", "0.00", "0.005", "-"} << "1110";
    // Only boxes whose register arrived complete are filled. Cutting `readReply(14, 3)` to 8 bytes
    // leaves registers 0 and 1 plus one byte of register 2, so only box 0 shows.
    QTest::newRow("truncated after two registers")
        << readReply(14, 3) << "0" << QStringList{"1.00", "3.00", "-", "-"} << "1100";
    QTest::newRow("truncated inside a register")
        << readReply(14, 3).left(8) << "0" << QStringList{"1.00", "-", "-", "-"} << "1000";
    // A reply with no count byte, or no bytes at all, leaves every box empty and every flag clear.
    QTest::newRow("ends before the byte count")
        << QByteArray::fromHex("0103") << "0" << none << "0000";
    QTest::newRow("empty reply") << QByteArray() << "0" << none << "0000";
}

void TestMeasurementQuery::decode() {
    QFETCH(QByteArray, reply);
    QFETCH(QString, start);
    QFETCH(QStringList, values);
    QFETCH(QString, black);

    // The four optional texts and flags are folded into a list and a digit string, so a failure
    // prints all four boxes at once.
    const QueryDisplay display = decodeQuery(bytes(reply), start);
    QStringList shown;
    QString blackShown;
    for (int box = 0; box < 4; ++box) {
        shown << display.values[box].value_or(QStringLiteral("-"));
        blackShown += display.blackText[box] ? QLatin1Char('1') : QLatin1Char('0');
    }
    QCOMPARE(shown, values);
    QCOMPARE(blackShown, black);
}

QTEST_APPLESS_MAIN(TestMeasurementQuery)
#include "tst_measurementquery.moc"
