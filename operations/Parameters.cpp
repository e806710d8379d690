/*
 * Builds parameter read and write request bodies from the window's fields, computes the
 * calibration coefficient ratio from two buffer readings, and turns replies and ratios back into
 * display text. Reads reuse the start box plus an offset as the register. Writes scale rows 0 and
 * 2 by 100 in single precision and wrap negatives into 16 bits. The ratio is the reading
 * difference over the pH span in whole hundredths. It is refused when either pH falls outside 32
 * bits or the span is zero, and it is shown by shortestSingleText as the fewest digits that read
 * back to the same float.
 */
#include "operations/Parameters.h"

#include "operations/Messages.h"
#include "operations/NumberText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace {

// The coefficient row's register, 0x0A04; rows 1 and 2 follow it.
constexpr std::uint8_t kCoefficientRegisterLow = 4;

// Station and register are floored and the function code is rounded half to even; any value
// outside 0-255 sends 0. Example: start "2.5" with offset 4 floors 6.5 to register 6.
RequestFrame readBody(const ModbusFields &f, double registerOffset) {
    const std::uint8_t station = numtext::wholePartAsByte(f.station.toStdString()).value_or(0);
    const std::uint8_t function = numtext::roundedAsByte(f.function.toStdString()).value_or(0);
    const std::uint8_t registerLow =
        numtext::wholePartAsByte(f.start.toStdString(), registerOffset).value_or(0);
    return modbus::parameterReadBody(station, function, registerLow);
}

WriteResult refusedWrite() {
    return {std::nullopt, QString::fromUtf8(msg::kParameterValue)};
}

RatioResult refusedRatio(const char *message) {
    return {std::nullopt, QString::fromUtf8(message)};
}

// The pH in whole hundredths, floored; empty beyond 32 bits.
std::optional<std::int64_t> hundredthsOfPh(double ph) {
    // Floored, so a negative pH goes down: -0.125 gives floor(-12.5) = -13. The negated comparison
    // also refuses a NaN.
    const double hundredths = std::floor(100.0 * ph);
    if (!(hundredths >= std::numeric_limits<std::int32_t>::min() &&
          hundredths <= std::numeric_limits<std::int32_t>::max()))
        return std::nullopt;
    return static_cast<std::int64_t>(hundredths);
}

// The denominator of the ratio: the buffers' difference in whole hundredths.
std::optional<std::int64_t> phSpan(double phAlk, double phAcid) {
    const std::optional<std::int64_t> alk = hundredthsOfPh(phAlk);
    const std::optional<std::int64_t> acid = hundredthsOfPh(phAcid);
    if (!alk || !acid)
        return std::nullopt;
    // Both operands lie within int32, so the int64 difference cannot overflow; the difference is
    // then held to int32 as well.
    const std::int64_t span = *alk - *acid;
    if (span < std::numeric_limits<std::int32_t>::min() ||
        span > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return span;
}

const char *refusalMessage(RatioRefusal refusal) {
    switch (refusal) {
    case RatioRefusal::SamePh:
        return msg::kRatioSamePh;
    case RatioRefusal::OutOfRange:
        return msg::kRatioOutOfRange;
    case RatioRefusal::Inputs:
    case RatioRefusal::None:
        break;
    }
    return msg::kRatioInputs;
}

} // namespace

RequestFrame coefficientReadBody(const ModbusFields &f) {
    return readBody(f, 4.0);
}

RequestFrame calibrationReadBody(const ModbusFields &f) {
    return readBody(f, 1.0);
}

std::optional<std::uint16_t> parameterRegisterValue(float value, int row) {
    // The bound is checked before scaling, so a row-0 value of 700 passes here and is refused
    // later, as 70000 exceeds 0xFFFF.
    if (row < 0 || row > 2 || value > 65535.0f || value < -65535.0f)
        return std::nullopt;
    // Each step rounds to single precision on its own (volatile keeps the compiler from fusing
    // or widening), so 1.005 becomes 100.5 and then 100 on every build.
    if (row == 0 || row == 2) {
        volatile float scaled = value * 100.0f;
        value = scaled;
    }
    // A negative value wraps into two's complement: -1 on row 1 becomes 65535, and -0.5 on row 0
    // becomes -50 and then 65486.
    if (value < 0.0f) {
        volatile float wrapped = value + 65536.0f;
        value = wrapped;
    }
    // Ties go to the even neighbour, so a row-1 value of 101.5 sends 102.
    const std::optional<std::int32_t> n = numtext::roundHalfEvenToInt32(value);
    if (!n || *n < 0 || *n > 0xFFFF)
        return std::nullopt;
    return static_cast<std::uint16_t>(*n);
}

RequestFrame coefficientWriteBody(std::uint8_t station, std::uint16_t hundredths) {
    // Always row 0's register; the value is sent as given, with no range check here.
    return modbus::parameterWriteBody(station, kCoefficientRegisterLow, hundredths);
}

WriteResult parameterWriteBody(const QString &valueText, const QString &stationText, int index) {
    // A value that does not parse and a station outside 0-255 both give the same single message.
    const std::optional<float> parsed = numtext::parseSingle(valueText.toStdString());
    const std::optional<std::uint8_t> station = numtext::wholePartAsByte(stationText.toStdString());
    if (!parsed || !station)
        return refusedWrite();
    const std::optional<std::uint16_t> value = parameterRegisterValue(*parsed, index);
    if (!value)
        return refusedWrite();
    // The register is 4 plus the row, so rows 0, 1 and 2 write registers 4, 5 and 6.
    return {modbus::parameterWriteBody(*station,
                                       static_cast<std::uint8_t>(kCoefficientRegisterLow + index),
                                       *value),
            QString()};
}

RatioRefusal bufferRefusal(double phAlk, double phAcid) {
    const std::optional<std::int64_t> span = phSpan(phAlk, phAcid);
    if (!span)
        return RatioRefusal::Inputs;
    // The pHs are compared in floored hundredths, so 7.001 and 7.009 count as the same pH.
    return *span == 0 ? RatioRefusal::SamePh : RatioRefusal::None;
}

Ratio coefficientRatio(double readingAlk, double readingAcid, double phAlk, double phAcid) {
    const RatioRefusal buffers = bufferRefusal(phAlk, phAcid);
    if (buffers != RatioRefusal::None)
        return {0.0f, buffers};
    // Dereferenced without a check because bufferRefusal returned None only when phSpan gave a
    // value; the span is computed a second time here.
    const std::int64_t denominator = *phSpan(phAlk, phAcid);

    // A reading above 32768 is a negative value in 16 bits. It is unwrapped with 65535, not
    // 65536, on purpose: results must agree with coefficients computed by earlier calibrations.
    const double numerator =
        readingAcid > 32768 ? readingAlk + 65535 - readingAcid : readingAlk - readingAcid;
    // Divided in double, then narrowed to float; a quotient beyond float range becomes infinite
    // and is refused. Example: readings 500 and 40000 with pH 9 and 4 give (500 + 65535 - 40000) /
    // 500 = 52.07.
    const float ratio = static_cast<float>(numerator / static_cast<double>(denominator));
    if (!std::isfinite(ratio))
        return {0.0f, RatioRefusal::OutOfRange};
    return {ratio, RatioRefusal::None};
}

RatioResult coefficientRatio(const QString &a, const QString &b, const QString &phAlk,
                             const QString &phAcid) {
    // All four boxes are parsed before any check, and a non-number in any of them gives the inputs
    // message.
    const std::optional<double> readingAlk = numtext::parseNumber(a.toStdString());
    const std::optional<double> readingAcid = numtext::parseNumber(b.toStdString());
    const std::optional<double> alk = numtext::parseNumber(phAlk.toStdString());
    const std::optional<double> acid = numtext::parseNumber(phAcid.toStdString());
    if (!readingAlk || !readingAcid || !alk || !acid)
        return refusedRatio(msg::kRatioInputs);
    const Ratio ratio = coefficientRatio(*readingAlk, *readingAcid, *alk, *acid);
    if (!ratio.ok())
        return refusedRatio(refusalMessage(ratio.refusal));
    return {shortestSingleText(ratio.value), QString()};
}

namespace {

// Below 0.0001 and from 10,000,000 up a coefficient is shown with an exponent ("1e-05",
// "1.2e+07"); in between always as a plain decimal, as users read and type it ("10", "1234567").
QString plainWhereReadable(const QString &text) {
    // Only a lower-case 'e' is looked for, which is what QString::number produces with 'g'.
    const int e = text.indexOf(QLatin1Char('e'));
    const double magnitude = std::fabs(text.toDouble());
    if (e < 0 || magnitude < 1e-4 || magnitude >= 1e7)
        return text;
    // As many decimals as keep every digit of the mantissa, and no more.
    const QStringView mantissa = QStringView(text).left(e);
    const auto digits = std::count_if(mantissa.begin(), mantissa.end(),
                                      [](QChar c) { return c.isDigit(); });
    const int exponent = QStringView(text).mid(e + 1).toInt();
    // Example: "1.2345e+06" has 5 digits and exponent 6, so max(0, 5 - 1 - 6) = 0 decimals, giving
    // "1234500".
    const int decimals = std::max(0, int(digits) - 1 - exponent);
    return QString::number(text.toDouble(), 'f', decimals);
}

} // namespace

QString shortestSingleText(float value) {
    // Tries 1 to 6 significant digits and keeps the first text that parses back to exactly this
    // float, so 0.1f gives "0.1"; 7 digits are the fallback, used without that check.
    for (int precision = 1; precision < 7; ++precision) {
        const QString text = plainWhereReadable(QString::number(double(value), 'g', precision));
        // Latin-1 is enough because the text holds only digits, a sign, a point and an exponent;
        // from_chars reads it without regard to locale.
        const QByteArray latin = text.toLatin1();
        float readBack = 0.0f;
        const auto [end, error] =
            std::from_chars(latin.constData(), latin.constData() + latin.size(), readBack);
        if (error == std::errc() && end == latin.constData() + latin.size() && readBack == value)
            return text;
    }
    return plainWhereReadable(QString::number(double(value), 'g', 7));
}

QString decodeParameter(const std::vector<std::uint8_t> &reply, int paramIndex) {
    // Missing bytes read as 0, so a reply shorter than 4 bytes shows 0, or "0.000" on row 0.
    const int high = reply.size() > 3 ? reply[3] : 0;
    const int low = reply.size() > 4 ? reply[4] : 0;
    // Example: bytes 0x01 0x2C give 300, which row 0 shows as "3.000".
    const int raw = high * 256 + low;

    // Codes 12-15 stand for the settings 1, 2, 4 and 8 in any row.
    switch (raw) {
    case 12:
        return QStringLiteral("1");
    case 13:
        return QStringLiteral("2");
    case 14:
        return QStringLiteral("4");
    case 15:
        return QStringLiteral("8");
    default:
        break;
    }
    // The coefficient row is shown with three decimals; hundredths carry only two.
    if (paramIndex == 0)
        return hundredthsText(raw) + QLatin1Char('0');
    // Other rows show the register as an unsigned integer, so 65535 shows as "65535", not -1.
    return QString::number(raw);
}
