// Text typed into the window: the number conversions and every builder that takes a box's text.
// Input layout: byte 0 picks the function (modulo 8), byte 1 is the parameter row where one is
// needed (signed); the rest is the text, or the texts one per line (UTF-8), except for the raw
// double, which takes the next 8 bytes as its bit pattern.
#include "tests/fuzz/FuzzCheck.h"
#include "tests/fuzz/FuzzInput.h"
#include "tests/fuzz/ReferenceNumber.h"

#include "operations/DeviceAddress.h"
#include "operations/MeasurementQuery.h"
#include "operations/Messages.h"
#include "operations/NumberText.h"
#include "operations/Parameters.h"
#include "operations/Polling.h"

#include <cfenv>
#include <cmath>
#include <cstring>
#include <initializer_list>

namespace {

std::string utf8(const QString &text) {
    return text.toStdString();
}

bool isOneOf(const QString &text, std::initializer_list<const char *> messages) {
    for (const char *m : messages)
        if (text == QString::fromUtf8(m))
            return true;
    return false;
}

// Ties to even in the default rounding mode: the C library's way, not the program's.
std::optional<std::int32_t> referenceRound(double value) {
    if (!std::isfinite(value))
        return std::nullopt;
    const double r = std::nearbyint(value);
    if (r < -2147483648.0 || r > 2147483647.0)
        return std::nullopt;
    return static_cast<std::int32_t>(r);
}

std::optional<std::uint8_t> byteOf(std::optional<double> whole) {
    if (!whole || *whole < 0 || *whole > 255)
        return std::nullopt;
    return static_cast<std::uint8_t>(*whole);
}

void checkRounding(double value) {
    FUZZ_CHECK(numtext::roundHalfEvenToInt32(value) == referenceRound(value));
}

void checkNumberText(std::string_view text) {
    const std::optional<double> number = numtext::parseNumber(text);
    const std::optional<float> single = numtext::parseSingle(text);
    FUZZ_CHECK(numtext::isNumber(text) == number.has_value());

    const std::optional<std::string> grammatical = reference::numberGrammar(text);
    if (!grammatical) {
        FUZZ_CHECK(!number && !single);
        FUZZ_CHECK(!numtext::wholePart(text) && !numtext::wholePartAsByte(text) &&
                   !numtext::roundedAsByte(text));
        return;
    }
    FUZZ_CHECK(reference::agreesWithLibc(number, reference::libcDouble(*grammatical)));
    FUZZ_CHECK(reference::agreesWithLibc(single, reference::libcFloat(*grammatical)));
    if (!number)
        return;

    FUZZ_CHECK(std::isfinite(*number));
    const std::optional<double> whole = numtext::wholePart(text);
    FUZZ_CHECK(whole && *whole == std::floor(*number));
    FUZZ_CHECK(numtext::wholePartAsByte(text) == byteOf(whole));
    for (const double offset : {1.0, 4.0})
        FUZZ_CHECK(numtext::wholePartAsByte(text, offset) == byteOf(std::floor(*number + offset)));
    checkRounding(*number);
    const std::optional<std::int32_t> rounded = referenceRound(*number);
    const bool roundedIsByte = rounded && *rounded >= 0 && *rounded <= 255;
    FUZZ_CHECK(
        numtext::roundedAsByte(text) ==
        (roundedIsByte ? std::optional<std::uint8_t>(std::uint8_t(*rounded)) : std::nullopt));
}

// Digits of the mantissa from the first non-zero one on, as QString::number writes it ('g').
int significantDigits(const QByteArray &text) {
    int count = 0;
    bool started = false;
    for (const char c : text) {
        if (c == 'e' || c == 'E')
            break;
        if (c >= '1' && c <= '9')
            started = true;
        if (started && c >= '0' && c <= '9')
            ++count;
    }
    return count;
}

// Bytes 2, 4, 6 and 7 of a read body are fixed whatever the boxes hold.
void checkReadLayout(const RequestFrame &body) {
    FUZZ_CHECK(body[2] == 0 && body[4] == 0 && body[6] == 0 && body[7] == 0);
}

void checkQuery(const ModbusFields &f) {
    const std::optional<QString> message = queryValidationMessage(f);
    const RequestFrame body = queryBody(f);
    checkReadLayout(body);
    if (!message) {
        for (const QString *field : {&f.station, &f.function, &f.start, &f.length})
            FUZZ_CHECK(numtext::isNumber(utf8(*field)));
        // A query that passed never asks for more than the seven registers the sensor has.
        FUZZ_CHECK(body[5] <= 7);
    } else {
        FUZZ_CHECK(isOneOf(*message, {msg::kStationFormat, msg::kFunctionFormat, msg::kLengthFormat,
                                      msg::kStartFormat, msg::kLengthRange}));
    }
    const RequestFrame coefficient = coefficientReadBody(f);
    const RequestFrame calibration = calibrationReadBody(f);
    checkReadLayout(coefficient);
    checkReadLayout(calibration);
    FUZZ_CHECK(coefficient[5] == 1 && calibration[5] == 1);
    const std::optional<double> start = numtext::parseNumber(utf8(f.start));
    if (start) {
        FUZZ_CHECK(coefficient[3] == byteOf(std::floor(*start + 4)).value_or(0));
        FUZZ_CHECK(calibration[3] == byteOf(std::floor(*start + 1)).value_or(0));
    }
}

void checkParameterWrite(const QString &valueText, const QString &stationText, int index) {
    const WriteResult result = parameterWriteBody(valueText, stationText, index);
    const std::optional<std::string> grammatical = reference::numberGrammar(utf8(valueText));
    const std::optional<std::uint8_t> station = byteOf(numtext::wholePart(utf8(stationText)));
    // The register value the row stands for: the text read in single precision (a value too
    // small for it reads as a zero of its sign, which is not negative and so does not wrap), in
    // hundredths for rows 0 and 2, a negative value wrapped into 16 bits before rounding.
    std::optional<double> wanted;
    double value = 0;
    if (grammatical) {
        const reference::LibcValue<float> single = reference::libcFloat(*grammatical);
        // Below the normal range the program may read either the value or a zero.
        if (std::fpclassify(single.value) == FP_SUBNORMAL)
            return;
        value = single.value;
        const double scaled = index == 1 ? value : value * 100.0;
        if (!single.overflow)
            wanted = scaled < 0 ? scaled + 65536.0 : scaled;
    }

    if (!result.body) {
        FUZZ_CHECK(result.message == QString::fromUtf8(msg::kParameterValue));
        // Clearly inside the range (single precision may move a value by a fraction) it must go.
        const bool clearlySendable = index >= 0 && index <= 2 && station && wanted &&
                                     std::fabs(value) < 65534.0 && *wanted > 1.0 &&
                                     *wanted < 65534.0;
        FUZZ_CHECK(!clearlySendable);
        return;
    }
    FUZZ_CHECK(result.message.isEmpty());
    FUZZ_CHECK(index >= 0 && index <= 2 && station && wanted);
    const RequestFrame &b = *result.body;
    FUZZ_CHECK(b[0] == *station && b[1] == 0x06 && b[2] == 0x0A && b[3] == 4 + index);
    FUZZ_CHECK(b[6] == 0 && b[7] == 0);
    // Never a value the text did not ask for, never one outside 16 bits.
    FUZZ_CHECK(std::fabs((b[4] * 256 + b[5]) - *wanted) <= 0.6);
}

void checkRatio(const QString &a, const QString &b, const QString &phAlk, const QString &phAcid) {
    const RatioResult result = coefficientRatio(a, b, phAlk, phAcid);
    if (!result.text) {
        FUZZ_CHECK(
            isOneOf(result.message, {msg::kRatioInputs, msg::kRatioSamePh, msg::kRatioOutOfRange}));
        return;
    }
    FUZZ_CHECK(result.message.isEmpty());
    const std::optional<double> readingAlk = numtext::parseNumber(utf8(a));
    const std::optional<double> readingAcid = numtext::parseNumber(utf8(b));
    const std::optional<double> alk = numtext::parseNumber(utf8(phAlk));
    const std::optional<double> acid = numtext::parseNumber(utf8(phAcid));
    FUZZ_CHECK(readingAlk && readingAcid && alk && acid);
    const double denominator = std::floor(100.0 * *alk) - std::floor(100.0 * *acid);
    FUZZ_CHECK(denominator != 0);
    const double numerator =
        *readingAcid > 32768 ? *readingAlk + 65535 - *readingAcid : *readingAlk - *readingAcid;
    // The box shows at most 7 significant digits: the single-precision result itself when so
    // few digits read back as it, else its nearest 7-digit rounding.
    const QByteArray shown = result.text->toLatin1();
    const float expected = static_cast<float>(numerator / denominator);
    FUZZ_CHECK(std::isfinite(expected) && significantDigits(shown) <= 7);
    const bool readsBack = std::strtof(shown.constData(), nullptr) == expected;
    const double readBack = std::strtod(shown.constData(), nullptr);
    FUZZ_CHECK(readsBack || std::fabs(readBack - expected) <= 5e-7 * std::fabs(expected));
    // A plain decimal from 0.0001 to below 10,000,000 in magnitude, an exponent only outside.
    const bool exponent = shown.contains('e');
    const double magnitude = std::fabs(readBack);
    FUZZ_CHECK(exponent == (magnitude != 0 && (magnitude < 1e-4 || magnitude >= 1e7)));
    // The row-0 write reads the box as the same number (below the normal range it may read 0).
    const float boxValue = std::strtof(shown.constData(), nullptr);
    if (std::isnormal(boxValue))
        FUZZ_CHECK(numtext::parseSingle(utf8(*result.text)) == boxValue);
}

void checkAddressChange(const QString &oldText, const QString &newText) {
    const AddressChangeResult result = addressChangeBody(oldText, newText);
    const std::optional<double> oldWhole = numtext::wholePart(utf8(oldText));
    const std::optional<double> newWhole = numtext::wholePart(utf8(newText));
    FUZZ_CHECK(result.numbersValid == (oldWhole && newWhole));
    if (!result.body) {
        FUZZ_CHECK(isOneOf(result.message, {msg::kOldAddressFormat, msg::kNewAddressFormat,
                                            msg::kAddressZero, msg::kAddressRange}));
        return;
    }
    FUZZ_CHECK(result.message.isEmpty());
    const RequestFrame &b = *result.body;
    // Moving a sensor to an address outside 1-35 would lose it on the bus.
    FUZZ_CHECK(b[5] >= 1 && b[5] <= 35 && b[5] == *newWhole);
    FUZZ_CHECK(b[0] >= 1 && b[0] == *oldWhole);
    FUZZ_CHECK(b[1] == 0x06 && b[2] == 0x0B && b[3] == 0 && b[4] == 0 && b[6] == 0 && b[7] == 0);
}

void checkPolling(const QString &text) {
    const IntervalResult interval = pollingInterval(text);
    FUZZ_CHECK(interval.intervalMs.has_value() == interval.message.isEmpty());
    if (interval.intervalMs) {
        FUZZ_CHECK(*interval.intervalMs >= 50 && *interval.intervalMs <= 60001);
        FUZZ_CHECK(interval.intervalMs == referenceRound(*numtext::parseNumber(utf8(text))));
    } else {
        FUZZ_CHECK(isOneOf(interval.message, {msg::kIntervalFormat, msg::kIntervalRange}));
    }
    const QString length = dataLengthForTick(text);
    FUZZ_CHECK((length == text || length == QStringLiteral("1")) &&
               numtext::isNumber(utf8(length)));
    const QString wrapped = counterAfterWrap(text);
    FUZZ_CHECK(wrapped == text || wrapped == QStringLiteral("0"));
    FUZZ_CHECK(numtext::isNumber(utf8(counterIncremented(text))));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzInput in(data, size);
    const int which = in.takeByte() % 8;
    const int row = static_cast<std::int8_t>(in.takeByte());
    switch (which) {
    case 0: {
        const std::vector<std::uint8_t> text = in.takeRest();
        checkNumberText(std::string_view(reinterpret_cast<const char *>(text.data()), text.size()));
        break;
    }
    case 1: {
        std::vector<std::uint8_t> bits = in.takeBytes(sizeof(double));
        bits.resize(sizeof(double));
        double value = 0;
        std::memcpy(&value, bits.data(), sizeof value);
        checkRounding(value);
        break;
    }
    case 2: {
        ModbusFields f;
        f.station = in.takeLine();
        f.function = in.takeLine();
        f.start = in.takeLine();
        f.length = in.takeLine();
        checkQuery(f);
        break;
    }
    case 3: {
        const QString value = in.takeLine();
        checkParameterWrite(value, in.takeLine(), row);
        break;
    }
    case 4: {
        const QString a = in.takeLine();
        const QString b = in.takeLine();
        const QString phAlk = in.takeLine();
        checkRatio(a, b, phAlk, in.takeLine());
        break;
    }
    case 5: {
        const QString oldText = in.takeLine();
        checkAddressChange(oldText, in.takeLine());
        break;
    }
    default:
        checkPolling(in.takeLine());
        break;
    }
    return 0;
}
