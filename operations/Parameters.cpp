#include "operations/Parameters.h"

#include "operations/Messages.h"
#include "operations/NumberText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace {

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

// The pH in whole hundredths, floored; empty when not a number or beyond 32 bits.
std::optional<std::int64_t> hundredthsOfPh(const QString &text) {
    const std::optional<double> ph = numtext::parseNumber(text.toStdString());
    if (!ph)
        return std::nullopt;
    const double hundredths = std::floor(100.0 * *ph);
    if (hundredths < std::numeric_limits<std::int32_t>::min() ||
        hundredths > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int64_t>(hundredths);
}

} // namespace

RequestFrame coefficientReadBody(const ModbusFields &f) {
    return readBody(f, 4.0);
}

RequestFrame calibrationReadBody(const ModbusFields &f) {
    return readBody(f, 1.0);
}

WriteResult parameterWriteBody(const QString &valueText, const QString &stationText, int index) {
    const std::optional<float> parsed = numtext::parseSingle(valueText.toStdString());
    const std::optional<std::uint8_t> station = numtext::wholePartAsByte(stationText.toStdString());
    if (!parsed || !station || index < 0 || index > 2)
        return refusedWrite();

    float value = *parsed;
    if (value > 65535.0f || value < -65535.0f)
        return refusedWrite();
    // Each step rounds to single precision on its own (volatile keeps the compiler from fusing
    // or widening), so 1.005 becomes 100.5 and then 100 on every build.
    if (index == 0 || index == 2) {
        volatile float scaled = value * 100.0f;
        value = scaled;
    }
    if (value < 0.0f) {
        volatile float wrapped = value + 65536.0f;
        value = wrapped;
    }
    const std::optional<std::int32_t> n = numtext::roundHalfEvenToInt32(value);
    if (!n || *n < 0 || *n > 0xFFFF)
        return refusedWrite();

    return {modbus::parameterWriteBody(*station, static_cast<std::uint8_t>(index + 4),
                                       static_cast<std::uint16_t>(*n)),
            QString()};
}

RatioResult coefficientRatio(const QString &a, const QString &b, const QString &phAlk,
                             const QString &phAcid) {
    const std::optional<double> readingAlk = numtext::parseNumber(a.toStdString());
    const std::optional<double> readingAcid = numtext::parseNumber(b.toStdString());
    const std::optional<std::int64_t> alk = hundredthsOfPh(phAlk);
    const std::optional<std::int64_t> acid = hundredthsOfPh(phAcid);
    if (!readingAlk || !readingAcid || !alk || !acid)
        return refusedRatio(msg::kRatioInputs);

    const std::int64_t denominator = *alk - *acid;
    if (denominator < std::numeric_limits<std::int32_t>::min() ||
        denominator > std::numeric_limits<std::int32_t>::max())
        return refusedRatio(msg::kRatioInputs);
    if (denominator == 0)
        return refusedRatio(msg::kRatioSamePh);

    // A reading above 32768 is a negative value in 16 bits. It is unwrapped with 65535, not
    // 65536, on purpose: results must agree with coefficients computed by earlier calibrations.
    const double numerator =
        *readingAcid > 32768 ? *readingAlk + 65535 - *readingAcid : *readingAlk - *readingAcid;
    const float ratio = static_cast<float>(numerator / static_cast<double>(denominator));
    if (!std::isfinite(ratio))
        return refusedRatio(msg::kRatioOutOfRange);
    return {shortestSingleText(ratio), QString()};
}

namespace {

// Below 0.0001 and from 10,000,000 up a coefficient is shown with an exponent ("1e-05",
// "1.2e+07"); in between always as a plain decimal, as users read and type it ("10", "1234567").
QString plainWhereReadable(const QString &text) {
    const int e = text.indexOf(QLatin1Char('e'));
    const double magnitude = std::fabs(text.toDouble());
    if (e < 0 || magnitude < 1e-4 || magnitude >= 1e7)
        return text;
    // As many decimals as keep every digit of the mantissa, and no more.
    const QStringView mantissa = QStringView(text).left(e);
    const auto digits = std::count_if(mantissa.begin(), mantissa.end(),
                                      [](QChar c) { return c.isDigit(); });
    const int exponent = QStringView(text).mid(e + 1).toInt();
    const int decimals = std::max(0, int(digits) - 1 - exponent);
    return QString::number(text.toDouble(), 'f', decimals);
}

} // namespace

QString shortestSingleText(float value) {
    for (int precision = 1; precision < 7; ++precision) {
        const QString text = plainWhereReadable(QString::number(double(value), 'g', precision));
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
    const int high = reply.size() > 3 ? reply[3] : 0;
    const int low = reply.size() > 4 ? reply[4] : 0;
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
    return QString::number(raw);
}
