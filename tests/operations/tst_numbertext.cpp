/*
 * Pins down the `numtext` conversions from text to numbers. One table gives, for each text, the
 * expected result of `parseNumber`, `wholePart`, `wholePartAsByte`, `roundedAsByte` and
 * `parseSingle`, and `isNumber` must be true exactly when the number column is not NaN. Two
 * further tables check `roundHalfEvenToInt32` directly and `wholePartAsByte` with an offset. Every
 * result is compared as text through `shown`, so an empty optional and a NaN expectation both
 * print as "fails" and match.
 */
#include "operations/NumberText.h"

#include <QTest>

#include <cmath>
#include <limits>

namespace {

// Expected results in the table: kFails marks a conversion that must give nothing.
constexpr double kFails = std::numeric_limits<double>::quiet_NaN();

// Converting a float to double is exact, so the 17-digit form also tells float results apart
// without loss.
template <typename T> QByteArray shown(const std::optional<T> &value) {
    if (!value)
        return "fails";
    // 17 significant digits tell any two doubles (and so any two floats) apart.
    return QByteArray::number(double(*value), 'g', 17);
}

// On the expected side, NaN stands for failure; the "nan" text itself is rejected, so NaN never
// appears as a real result here.
QByteArray shown(double expected) {
    return std::isnan(expected) ? QByteArray("fails") : QByteArray::number(expected, 'g', 17);
}

} // namespace

class TestNumberText : public QObject {
    Q_OBJECT

private slots:
    void texts_data();
    void texts();
    void roundHalfEven_data();
    void roundHalfEven();
    void wholePartWithOffset_data();
    void wholePartWithOffset();
};

void TestNumberText::texts_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<double>("number");
    QTest::addColumn<double>("whole");
    QTest::addColumn<double>("wholeByte");
    QTest::addColumn<double>("roundedByte");
    QTest::addColumn<double>("single");

    const auto accepted = [](const char *text, double number, double whole, double wholeByte,
                             double roundedByte, double single) {
        QTest::newRow(text) << QByteArray(text) << number << whole << wholeByte << roundedByte
                            << single;
    };
    const auto rejected = [](const char *text) {
        QTest::newRow(text) << QByteArray(text) << kFails << kFails << kFails << kFails << kFails;
    };

    // text, number, whole part, whole part as byte, rounded as byte, single
    accepted("5", 5, 5, 5, 5, 5.0f);
    accepted("5.", 5, 5, 5, 5, 5.0f);
    accepted(".5", 0.5, 0, 0, 0, 0.5f);
    // `wholePart` floors, so -0.5 and -0.1 give -1, which `wholePartAsByte` refuses.
    // `roundedAsByte` rounds them to 0 and accepts them.
    accepted("-0.5", -0.5, -1, kFails, 0, -0.5f);
    accepted("+7", 7, 7, 7, 7, 7.0f);
    // Spaces and tabs around the number are skipped, but a trailing newline or a space inside the
    // number is rejected.
    accepted(" \t 2.7\t ", 2.7, 2, 2, 3, 2.7f);
    accepted("-1", -1, -1, kFails, kFails, -1.0f);
    accepted("-0.1", -0.1, -1, kFails, 0, -0.1f);
    // Byte rounding is half to even: 2.5 gives 2 and 3.5 gives 4. 255.5 rounds to 256 and fails,
    // even though its whole part 255 fits.
    accepted("2.5", 2.5, 2, 2, 2, 2.5f);
    accepted("3.5", 3.5, 3, 3, 4, 3.5f);
    accepted("255.5", 255.5, 255, 255, kFails, 255.5f);
    accepted("255.9", 255.9, 255, 255, kFails, 255.9f);
    accepted("256", 256, 256, kFails, kFails, 256.0f);
    accepted("1e3", 1000, 1000, kFails, kFails, 1000.0f);
    accepted("2.5E-1", 0.25, 0, 0, 0, 0.25f);
    accepted("+.5e+1", 5, 5, 5, 5, 5.0f);
    // An enormous exponent on zero still gives 0, while the same exponent on 1 is rejected.
    accepted("0e999999999999999999", 0, 0, 0, 0, 0.0f);
    accepted("1.005", 1.005, 1, 1, 1, 1.005f);
    // Just above the midpoint between 1 and the next float; as a double it lands on the
    // midpoint, so a detour through double would round down to 1.
    accepted("1.00000005960464477539062500001", 1.0000000596046448, 1, 1, 1,
             double(std::nextafter(1.0f, 2.0f)));
    // 3.5e38 parses as a double but is above the largest float, so `parseSingle` fails while the
    // double forms pass.
    accepted("3.5e38", 3.5e38, 3.5e38, kFails, kFails, kFails);
    accepted("1e300", 1e300, 1e300, kFails, kFails, kFails);
    // Too small to hold is the nearest zero, not a failure.
    accepted("1e-50", 1e-50, 0, 0, 0, 0.0f);
    accepted("1e-400", 0, 0, 0, 0, 0.0f);
    accepted("0.0000000001e-99999999999999999999", 0, 0, 0, 0, 0.0f);

    // Rejected texts include empty or blank text, a comma, hex, doubled or detached signs, a lone
    // point, an exponent without digits, the words inf and nan, and magnitudes that overflow a
    // double.
    rejected("");
    rejected(" \t ");
    rejected("abc");
    rejected("1,5");
    rejected("0x10");
    rejected("1e");
    rejected("1e+");
    rejected("e5");
    rejected("--1");
    rejected("+-1");
    rejected("- 1");
    rejected(".");
    rejected("-.");
    rejected("1.2.3");
    rejected("1 5");
    rejected("5\n");
    rejected("inf");
    rejected("nan");
    rejected("1e400");
    rejected("-1e400");
    rejected("1e99999999999999999999");
}

void TestNumberText::texts() {
    QFETCH(QByteArray, text);
    QFETCH(double, number);
    QFETCH(double, whole);
    QFETCH(double, wholeByte);
    QFETCH(double, roundedByte);
    QFETCH(double, single);

    const std::string_view view(text.constData(), std::size_t(text.size()));
    // All conversions run on the same view, and `isNumber` must agree with whether the row expects
    // a number at all.
    QCOMPARE(numtext::isNumber(view), !std::isnan(number));
    QCOMPARE(shown(numtext::parseNumber(view)), shown(number));
    QCOMPARE(shown(numtext::wholePart(view)), shown(whole));
    QCOMPARE(shown(numtext::wholePartAsByte(view)), shown(wholeByte));
    QCOMPARE(shown(numtext::roundedAsByte(view)), shown(roundedByte));
    QCOMPARE(shown(numtext::parseSingle(view)), shown(single));
}

void TestNumberText::roundHalfEven_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("rounded");

    // Ties go to the even integer in both signs, and -0.4 rounds to zero.
    QTest::newRow("0.5") << 0.5 << 0.0;
    QTest::newRow("1.5") << 1.5 << 2.0;
    QTest::newRow("2.5") << 2.5 << 2.0;
    QTest::newRow("3.5") << 3.5 << 4.0;
    QTest::newRow("-2.5") << -2.5 << -2.0;
    QTest::newRow("-3.5") << -3.5 << -4.0;
    QTest::newRow("2.4999") << 2.4999 << 2.0;
    QTest::newRow("2.5001") << 2.5001 << 3.0;
    QTest::newRow("-0.4") << -0.4 << 0.0;
    // The rounded value must fit int32. 2147483647.5 ties up to 2147483648 and fails, while
    // -2147483648.5 ties to -2147483648 and passes. A value just past that tie, 1e300, infinity
    // and NaN all fail.
    QTest::newRow("int32 max") << 2147483647.0 << 2147483647.0;
    QTest::newRow("int32 max + 0.5") << 2147483647.5 << kFails;
    QTest::newRow("int32 min - 0.5") << -2147483648.5 << -2147483648.0;
    QTest::newRow("int32 min - 0.51") << -2147483648.51 << kFails;
    QTest::newRow("1e300") << 1e300 << kFails;
    QTest::newRow("inf") << std::numeric_limits<double>::infinity() << kFails;
    QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << kFails;
}

void TestNumberText::roundHalfEven() {
    QFETCH(double, value);
    QFETCH(double, rounded);
    QCOMPARE(shown(numtext::roundHalfEvenToInt32(value)), shown(rounded));
}

void TestNumberText::wholePartWithOffset_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<double>("offset");
    QTest::addColumn<double>("byte");

    // The offset is added before flooring and the byte check: 251 + 4 = 255 fits, 252 + 4 = 256
    // fails, -4.5 + 4 = -0.5 floors to -1 and fails, and 0.6 + 0.5 = 1.1 gives 1.
    QTest::newRow("251 + 4") << QByteArray("251") << 4.0 << 255.0;
    QTest::newRow("252 + 4") << QByteArray("252") << 4.0 << kFails;
    QTest::newRow("-1 + 1") << QByteArray("-1") << 1.0 << 0.0;
    QTest::newRow("-4.5 + 4") << QByteArray("-4.5") << 4.0 << kFails;
    QTest::newRow("0.6 + 0.5, floored after adding") << QByteArray("0.6") << 0.5 << 1.0;
    QTest::newRow("not a number") << QByteArray("x") << 4.0 << kFails;
}

void TestNumberText::wholePartWithOffset() {
    QFETCH(QByteArray, text);
    QFETCH(double, offset);
    QFETCH(double, byte);
    const std::string_view view(text.constData(), std::size_t(text.size()));
    QCOMPARE(shown(numtext::wholePartAsByte(view, offset)), shown(byte));
}

QTEST_APPLESS_MAIN(TestNumberText)
#include "tst_numbertext.moc"
