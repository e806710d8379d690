/*
 * Tests the parameter operations: the coefficient and calibration read bodies,
 * `parameterWriteBody` for three rows, and the coefficient ratio in its text and numeric forms. It
 * also covers `shortestSingleText`, which shows that ratio, and `decodeParameter` for replies. The
 * ratio tests tie these parts together: any text a ratio produces must read back through
 * `parseSingle` to the same float, because row 0's write later parses that box. Frames with eight
 * bytes are checked with their CRC, six-byte ones as bare bodies.
 */
#include "FrameExpectation.h"
#include "modbus/Crc16.h"
#include "operations/Messages.h"
#include "operations/NumberText.h"
#include "operations/Parameters.h"

#include <QtTest>

Q_DECLARE_METATYPE(ModbusFields)

namespace {


// Keeps the rows short; `fromHex` skips the spaces that set a CRC apart from the body.
QByteArray hex(const char *text) {
    return QByteArray::fromHex(text);
}

} // namespace

class TestParameters : public QObject {
    Q_OBJECT

private slots:
    void readBodies_data();
    void readBodies();
    void write_data();
    void write();
    void ratio_data();
    void ratio();
    void numericRatio_data();
    void numericRatio();
    void coefficientWrite_data();
    void coefficientWrite();
    void shortestText_data();
    void shortestText();
    void decode_data();
    void decode();
};

void TestParameters::readBodies_data() {
    QTest::addColumn<ModbusFields>("input");
    QTest::addColumn<QByteArray>("coefficient");
    QTest::addColumn<QByteArray>("calibration");

    // Both reads request one register whatever the length box says. The start box gets an offset,
    // 4 for the coefficient and 1 for calibration, so start 0 reads 0004 and 0001; function 3.5
    // rounds to 4 as in the query.
    QTest::newRow("defaults with CRC")
        << ModbusFields{"1", "3", "0", "2"} << hex("010300040001 C5CB") << hex("010300010001 D5CA");
    QTest::newRow("function 3.5 sends 4")
        << ModbusFields{"1", "3.5", "0", "2"} << hex("010400040001") << hex("010400010001");
    QTest::newRow("station 2.9, start 2.5")
        << ModbusFields{"2.9", "3", "2.5", "2"} << hex("020300060001") << hex("020300030001");
    // The sum passes through `wholePartAsByte` with the offset, so a sum past 255 sends 0. Start
    // 252 gives 256 for the coefficient, and 254.5 + 4 = 258.5 gives 0 too, while 254.5 + 1 floors
    // to 255.
    QTest::newRow("start 251: 255 and 252")
        << ModbusFields{"1", "3", "251", "2"} << hex("010300FF0001") << hex("010300FC0001");
    QTest::newRow("start 252: overflow sends 0")
        << ModbusFields{"1", "3", "252", "2"} << hex("010300000001") << hex("010300FD0001");
    QTest::newRow("start 254.5: floored after adding")
        << ModbusFields{"1", "3", "254.5", "2"} << hex("010300000001") << hex("010300FF0001");
    // Start -1 gives -1 + 4 = 3 and -1 + 1 = 0. Unparsable boxes send 0 everywhere except the
    // register count, which stays 0001.
    QTest::newRow("start -1") << ModbusFields{"1", "3", "-1", "2"} << hex("010300030001")
                              << hex("010300000001");
    QTest::newRow("nothing a number")
        << ModbusFields{"x", "y", "z", "w"} << hex("000000000001") << hex("000000000001");
    QTest::newRow("station 300") << ModbusFields{"300", "3", "0", "2"} << hex("000300040001")
                                 << hex("000300010001");
}

void TestParameters::readBodies() {
    QFETCH(ModbusFields, input);
    QFETCH(QByteArray, coefficient);
    QFETCH(QByteArray, calibration);

    QCOMPARE(asSent(coefficientReadBody(input), coefficient), padded(coefficient));
    QCOMPARE(asSent(calibrationReadBody(input), calibration), padded(calibration));
}

void TestParameters::write_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("station");
    QTest::addColumn<int>("row");
    QTest::addColumn<QByteArray>("expected"); // empty: refused, nothing sent

    const auto add = [](const char *name, const char *value, const char *station, int row,
                        const char *expected) {
        QTest::newRow(name) << QString(value) << QString(station) << row << hex(expected);
    };
    // Row 0 holds hundredths: 1.0000 becomes 100 (0064) and 5 becomes 500 (01F4). Negative results
    // wrap into 16 bits, so -1 gives -100, sent as 65436 (FF9C).
    add("1.0000 in hundredths", "1.0000", "1", 0, "01060A040064 CA38");
    add("5", "5", "1", 0, "01060A0401F4 CBC4");
    add("-1 wraps to 65436", "-1", "1", 0, "01060A04FF9C 8A4A");
    // Scaling to hundredths follows single precision and rounds ties to even: 1.005 gives 100
    // (0064) and 1.015 gives 102 (0066).
    add("1.005: single precision tie to even", "1.005", "1", 0, "01060A040064");
    add("1.015: single precision, not double", "1.015", "1", 0, "01060A040066");
    // Row 2 is also in hundredths and writes register 0A06; row 1, in between at 0A05, is unscaled
    // but still rounds half to even.
    add("row 2 in hundredths", "2", "1", 2, "01060A0600C8");
    add("row 1 unscaled", "2", "1", 1, "01060A050002");
    add("row 1 rounds 2.5 to even", "2.5", "1", 1, "01060A050002");
    add("row 1 rounds 3.5 to even", "3.5", "1", 1, "01060A050004");
    // Row 1 accepts -65535 to 65535 and wraps negatives, so -1 gives FFFF and -65535 gives 0001,
    // while ±65536 are refused.
    add("row 1 65535", "65535", "1", 1, "01060A05FFFF");
    add("row 1 -1", "-1", "1", 1, "01060A05FFFF");
    add("row 1 -65535", "-65535", "1", 1, "01060A050001");
    // Row 0's limit applies to the scaled value. 655.35 gives 65535 and -0.01 wraps to FFFF.
    // 655.355 and -0.005 both reach 65536 and are refused, and -655.37 is still negative after
    // wrapping.
    add("row 0 655.35", "655.35", "1", 0, "01060A04FFFF");
    add("row 0 -0.01", "-0.01", "1", 0, "01060A04FFFF");
    add("station 2.9", "1", "2.9", 0, "02060A040064");
    // These texts are ones the ratio computation can show. 110 gives 11000 (2AF8), -10 gives -1000
    // wrapped to 64536 (FC18), and values under half a hundredth give 0.
    add("computed 110", "110", "1", 0, "01060A042AF8");
    add("computed 0.0001234", "0.0001234", "1", 0, "01060A040000");
    add("computed -10", "-10", "1", 0, "01060A04FC18");
    add("computed 1e-05", "1e-05", "1", 0, "01060A040000");
    add("65536", "65536", "1", 1, "");
    add("-65536", "-65536", "1", 1, "");
    add("row 0 65535 beyond 16 bits", "65535", "1", 0, "");
    add("computed 1234567 beyond 16 bits", "1234567", "1", 0, "");
    add("row 0 655.355 rounds to 65536", "655.355", "1", 0, "");
    add("row 0 -0.005 wraps to 65536", "-0.005", "1", 0, "");
    add("row 0 -655.37 stays negative", "-655.37", "1", 0, "");
    // Every refusal, whether of value, station or row, gives the same `kParameterValue` message;
    // unlike the query body, station 256 is refused here rather than sent as 0.
    add("value not a number", "1,5", "1", 0, "");
    add("station not a number", "1", "", 0, "");
    add("station 256", "1", "256", 0, "");
    add("row 3 does not exist", "1", "1", 3, "");
}

void TestParameters::write() {
    QFETCH(QString, value);
    QFETCH(QString, station);
    QFETCH(int, row);
    QFETCH(QByteArray, expected);

    // A body and a message never come together: whenever there is a body, the message is empty.
    const WriteResult result = parameterWriteBody(value, station, row);
    QCOMPARE(result.body.has_value(), !expected.isEmpty());
    if (result.body) {
        QCOMPARE(asSent(*result.body, expected), padded(expected));
        QVERIFY(result.message.isEmpty());
    } else {
        QCOMPARE(result.message, QString::fromUtf8(msg::kParameterValue));
    }
}

void TestParameters::ratio_data() {
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<QString>("phAlk");
    QTest::addColumn<QString>("phAcid");
    QTest::addColumn<QString>("text"); // empty: refused
    QTest::addColumn<QString>("message");

    const auto add = [](const char *name, const char *a, const char *b, const char *phAlk,
                        const char *phAcid, const char *text, const char *message) {
        QTest::newRow(name) << QString(a) << QString(b) << QString(phAlk) << QString(phAcid)
                            << QString(text) << QString::fromUtf8(message);
    };
    // Both pH values are floored to hundredths, and their difference divides a - b. For the
    // defaults, 950 - 401 = 549 over 918 - 401 = 517 gives 1.061896.
    add("defaults 549 / 517", "950", "401", "9.18", "4.01", "1.061896", "");
    add("b 32768 subtracts", "32868", "32768", "5", "4", "1", "");
    // A b above 32768 has 65535 subtracted, so 40000 becomes -25535, and 100 + 25535 = 25635 over
    // 100 gives 256.35; 32768 itself is used as it is.
    add("b above 32768 unwraps with 65535", "100", "40000", "5", "4", "256.35", "");
    add("pH floored to hundredths", "999", "0", "9.999", "0", "1", "");
    add("negative ratio", "0", "100", "5", "4", "-1", "");
    // The text keeps at most seven significant digits, so 1 over 300 shows as 0.003333333.
    add("seven digits at most", "1", "0", "3", "0", "0.003333333", "");
    // Plain decimals from 0.0001 to below 10,000,000, an exponent only outside.
    add("10, not 1e+01", "5170", "0", "9.18", "4.01", "10", "");
    add("100", "51700", "0", "9.18", "4.01", "100", "");
    add("110", "56870", "0", "9.18", "4.01", "110", "");
    add("-10", "0", "5170", "9.18", "4.01", "-10", "");
    add("seven whole digits", "1234567", "0", "0.01", "0", "1234567", "");
    add("largest plain", "9999999", "0", "0.01", "0", "9999999", "");
    // From 10,000,000 up the text switches to exponent form, still with seven digits, so 12345678
    // shows as 1.234568e+07.
    add("10,000,000 in exponent form", "10000000", "0", "0.01", "0", "1e+07", "");
    add("past 7 digits rounds", "12345678", "0", "0.01", "0", "1.234568e+07", "");
    add("0.0001234", "1.234", "0", "100", "0", "0.0001234", "");
    add("0.0001", "1", "0", "100", "0", "0.0001", "");
    add("below 0.0001 in exponent form", "1", "0", "1000", "0", "1e-05", "");
    // A box that is not a number gives `kRatioInputs`. So does a pH whose hundredths, or the
    // difference of those hundredths, do not fit 32 bits.
    add("a not a number", "x", "401", "9.18", "4.01", "", msg::kRatioInputs);
    add("b not a number", "950", "", "9.18", "4.01", "", msg::kRatioInputs);
    add("pH not a number", "950", "401", "9.18", "pH4", "", msg::kRatioInputs);
    add("pH beyond 32 bits", "950", "401", "1e8", "4.01", "", msg::kRatioInputs);
    add("difference beyond 32 bits", "950", "401", "20000000", "-20000000", "", msg::kRatioInputs);
    // Equal hundredths are refused with `kRatioSamePh`, so 7.009 and 7 count as the same pH.
    add("same pH", "950", "401", "7", "7", "", msg::kRatioSamePh);
    add("same hundredths", "950", "401", "7.009", "7", "", msg::kRatioSamePh);
}

void TestParameters::ratio() {
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(QString, phAlk);
    QFETCH(QString, phAcid);
    QFETCH(QString, text);
    QFETCH(QString, message);

    const RatioResult result = coefficientRatio(a, b, phAlk, phAcid);
    QCOMPARE(result.text.value_or(QString()), text);
    QCOMPARE(result.text.has_value(), !text.isEmpty());
    QCOMPARE(result.message, message);
    // The row-0 write reads back whatever the computation put into the box.
    if (result.text)
        QCOMPARE(numtext::parseSingle(result.text->toStdString()), std::optional(text.toFloat()));
}

// The computation on plain numbers, as the command line calls it: raw readings as the registers
// hold them and the buffers' pH.
void TestParameters::numericRatio_data() {
    QTest::addColumn<double>("readingAlk");
    QTest::addColumn<double>("readingAcid");
    QTest::addColumn<double>("phAlk");
    QTest::addColumn<double>("phAcid");
    QTest::addColumn<int>("refusal"); // RatioRefusal
    QTest::addColumn<QString>("text"); // the coefficient as the window would show it

    const int none = int(RatioRefusal::None);
    // Swapping both readings and both pH values gives the same ratio, because a - b and the pH
    // difference change sign together.
    QTest::newRow("defaults 549 / 517") << 950.0 << 401.0 << 9.18 << 4.01 << none << "1.061896";
    QTest::newRow("buffers given acid first") << 401.0 << 950.0 << 4.01 << 9.18 << none << "1.061896";
    QTest::newRow("acid reading above 32768 unwraps") << 100.0 << 40000.0 << 5.0 << 4.0 << none << "256.35";
    QTest::newRow("same hundredths") << 950.0 << 401.0 << 7.009 << 7.0 << int(RatioRefusal::SamePh) << "";
    QTest::newRow("pH beyond 32 bits") << 950.0 << 401.0 << 1e8 << 4.01 << int(RatioRefusal::Inputs) << "";
    // Refusals split by cause: problems with the pH give `Inputs` or `SamePh`, while a NaN reading
    // or a result beyond float range gives `OutOfRange`.
    QTest::newRow("pH not a number") << 950.0 << 401.0 << qQNaN() << 4.01 << int(RatioRefusal::Inputs) << "";
    QTest::newRow("reading not a number") << qQNaN() << 401.0 << 9.18 << 4.01 << int(RatioRefusal::OutOfRange) << "";
    QTest::newRow("beyond single precision") << 1e300 << 0.0 << 0.02 << 0.01 << int(RatioRefusal::OutOfRange) << "";
}

void TestParameters::numericRatio() {
    QFETCH(double, readingAlk);
    QFETCH(double, readingAcid);
    QFETCH(double, phAlk);
    QFETCH(double, phAcid);
    QFETCH(int, refusal);
    QFETCH(QString, text);

    const Ratio ratio = coefficientRatio(readingAlk, readingAcid, phAlk, phAcid);
    QCOMPARE(int(ratio.refusal), refusal);
    // `ok()` must hold exactly when the row expects a text, and that text is the float's shortest
    // form.
    QCOMPARE(ratio.ok(), text.size() > 0);
    if (ratio.ok())
        QCOMPARE(shortestSingleText(ratio.value), text);
    // Whether the buffers alone can calibrate, asked without any reading.
    const RatioRefusal buffers = bufferRefusal(phAlk, phAcid);
    // `bufferRefusal` judges only the pH pair, so it passes for every row the full computation
    // accepted or refused only because of the readings.
    QCOMPARE(buffers == RatioRefusal::None,
             refusal == int(RatioRefusal::None) || refusal == int(RatioRefusal::OutOfRange));
}

// The coefficient's register value from a number, and its write, as the window writes row 0.
void TestParameters::coefficientWrite_data() {
    QTest::addColumn<float>("value");
    QTest::addColumn<int>("hundredths"); // -1: does not fit the register
    QTest::addColumn<QByteArray>("frame");

    // `parameterRegisterValue` with row 0 turns the float into hundredths, and
    // `coefficientWriteBody` writes that value for station 1: 1.06 gives 106 (006A).
    QTest::newRow("1.06") << 1.06f << 106 << hex("01060A04006A");
    // The named bounds are pinned to 0.2 and 5.0, which are written as 20 (0014) and 500 (01F4).
    QTest::newRow("lowest, 0.2") << 0.2f << kLowestCoefficientHundredths << hex("01060A040014");
    QTest::newRow("highest, 5.0") << 5.0f << kHighestCoefficientHundredths << hex("01060A0401F4");
    QTest::newRow("1.005 halves to even") << 1.005f << 100 << hex("01060A040064");
    QTest::newRow("655.35, the largest") << 655.35f << 65535 << hex("01060A04FFFF");
    // 655.355 rounds past 65535, so there is no register value and no frame is built.
    QTest::newRow("655.355 rounds past 16 bits") << 655.355f << -1 << QByteArray();
}

void TestParameters::coefficientWrite() {
    QFETCH(float, value);
    QFETCH(int, hundredths);
    QFETCH(QByteArray, frame);

    const std::optional<std::uint16_t> held = parameterRegisterValue(value, 0);
    QCOMPARE(held.has_value(), hundredths >= 0);
    if (!held)
        return;
    QCOMPARE(int(*held), hundredths);
    QCOMPARE(asSent(coefficientWriteBody(1, *held), frame), padded(frame));
}

void TestParameters::shortestText_data() {
    QTest::addColumn<float>("value");
    QTest::addColumn<QString>("text");

    QTest::newRow("whole") << 2.0f << "2";
    QTest::newRow("0.1") << 0.1f << "0.1";
    QTest::newRow("negative") << -1.25f << "-1.25";
    // Seven digits would show 0.0009765649; nine are not needed since six read back.
    QTest::newRow("six digits suffice") << 9.765649447217584e-4f << "0.000976565";
    // When no text of six or fewer digits reads back, seven are used, and at seven digits
    // 1.0000001f prints as 1.
    QTest::newRow("no short form: seven digits") << 1.0000001f << "1";
    // Large values such as 981640 stay plain, while 1.5e-06 and 3e+12 use exponent form.
    QTest::newRow("large values in plain form") << 981640.0f << "981640";
    QTest::newRow("tiny values in exponent form") << 1.5e-6f << "1.5e-06";
    QTest::newRow("huge values in exponent form") << 3.0e12f << "3e+12";
}

void TestParameters::shortestText() {
    QFETCH(float, value);
    QFETCH(QString, text);

    QCOMPARE(shortestSingleText(value), text);
}

void TestParameters::decode_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("text");

    // Row 0 shows hundredths with three decimals, and rows 1 and 2 show the raw register, so 100
    // gives 1.000, 100 and 100; the bytes after the register are ignored.
    const QByteArray hundred = hex("0103020064B9AF");
    QTest::newRow("100 in row 0") << hundred << 0 << "1.000";
    QTest::newRow("100 in row 1") << hundred << 1 << "100";
    QTest::newRow("100 in row 2") << hundred << 2 << "100";
    QTest::newRow("5 in row 0") << hex("0103020005") << 0 << "0.050";
    QTest::newRow("FFFF in row 0") << hex("010302FFFF") << 0 << "655.350";
    QTest::newRow("FFFF in row 2") << hex("010302FFFF") << 2 << "65535";
    // In these rows, values 12 to 15 show as 1, 2, 4 and 8 before any scaling, so 12 in row 0
    // gives 1, not 0.120; 11 and 16 are ordinary values.
    QTest::newRow("code 12 in row 0") << hex("010302000C") << 0 << "1";
    QTest::newRow("code 13 in row 1") << hex("010302000D") << 1 << "2";
    QTest::newRow("code 14 in row 2") << hex("010302000E") << 2 << "4";
    QTest::newRow("code 15") << hex("010302000F") << 1 << "8";
    QTest::newRow("11 is no code") << hex("010302000B") << 1 << "11";
    QTest::newRow("16 is no code") << hex("0103020010") << 0 << "0.160";
    // The register is read with its high byte at index 3 and its low byte at index 4, and a
    // missing byte counts as 0: a lone 01 gives 256 and no bytes give 0.000.
    QTest::newRow("missing low byte counts 0") << hex("01030201") << 1 << "256";
    QTest::newRow("both missing") << hex("0103") << 0 << "0.000";
}

void TestParameters::decode() {
    QFETCH(QByteArray, reply);
    QFETCH(int, row);
    QFETCH(QString, text);

    QCOMPARE(decodeParameter(std::vector<std::uint8_t>(reply.cbegin(), reply.cend()), row), text);
}

QTEST_APPLESS_MAIN(TestParameters)
#include "tst_parameters.moc"
