#include "operations/NumberText.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace numtext {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// A text that passed our own grammar, ready for std::from_chars (which takes no '+'), and the
// decimal order of its first significant digit (0 for the units place), or nullopt for a zero.
struct Checked {
    std::string_view digits;
    std::optional<long long> order;
};

// Our grammar is stricter than std::from_chars, which would also take "inf", "nan", or the "0"
// of "0x10". The order tells an overflow from an underflow when from_chars reports out of range.
std::optional<Checked> check(std::string_view text) {
    text = trimmed(text);
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    const std::size_t signEnd = i;

    long long wholeDigits = 0;
    long long leadingZeros = 0; // zeros before the first significant digit, point ignored
    bool significant = false;
    bool anyDigit = false;
    bool afterPoint = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.' && !afterPoint) {
            afterPoint = true;
            continue;
        }
        if (!isDigit(c))
            break;
        anyDigit = true;
        if (!afterPoint)
            ++wholeDigits;
        if (!significant && c != '0')
            significant = true;
        else if (!significant)
            ++leadingZeros;
    }
    if (!anyDigit)
        return std::nullopt;

    long long exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            negative = text[i++] == '-';
        const std::size_t expStart = i;
        // Saturates far beyond any double's range, so a long exponent cannot overflow here.
        for (; i < text.size() && isDigit(text[i]); ++i)
            if (exponent < 1'000'000)
                exponent = exponent * 10 + (text[i] - '0');
        if (i == expStart)
            return std::nullopt;
        if (negative)
            exponent = -exponent;
    }
    if (i != text.size())
        return std::nullopt;

    Checked checked;
    checked.digits = text[0] == '+' ? text.substr(signEnd) : text;
    if (significant)
        checked.order = wholeDigits - leadingZeros - 1 + exponent;
    return checked;
}

// Parses a checked text as T. An underflow gives a zero of the text's sign, as the nearest value
// there is; an overflow gives nothing, since no value of T is near.
template <typename T> std::optional<T> parseAs(std::string_view text) {
    const std::optional<Checked> checked = check(text);
    if (!checked)
        return std::nullopt;
    const std::string_view digits = checked->digits;
    T value{};
    const std::from_chars_result result =
        std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (result.ec == std::errc::result_out_of_range) {
        if (checked->order.value_or(0) > 0)
            return std::nullopt;
        return digits.front() == '-' ? -T(0) : T(0);
    }
    if (result.ec != std::errc() || result.ptr != digits.data() + digits.size() ||
        !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<std::uint8_t> asByte(double whole) {
    // Written so that a NaN also fails.
    if (!(whole >= 0.0 && whole <= 255.0))
        return std::nullopt;
    return static_cast<std::uint8_t>(whole);
}

} // namespace

std::optional<double> parseNumber(std::string_view text) {
    return parseAs<double>(text);
}

std::optional<double> wholePart(std::string_view text) {
    const std::optional<double> value = parseNumber(text);
    if (!value)
        return std::nullopt;
    return std::floor(*value);
}

std::optional<std::uint8_t> wholePartAsByte(std::string_view text) {
    return wholePartAsByte(text, 0.0);
}

std::optional<std::uint8_t> wholePartAsByte(std::string_view text, double offset) {
    const std::optional<double> value = parseNumber(text);
    if (!value)
        return std::nullopt;
    return asByte(std::floor(*value + offset));
}

std::optional<std::int32_t> roundHalfEvenToInt32(double value) {
    if (!std::isfinite(value))
        return std::nullopt;
    // Done by hand rather than with nearbyint so the rounding never depends on the FPU mode.
    // value - floor(value) is exact for every finite double.
    const double below = std::floor(value);
    const double fraction = value - below;
    double rounded = below;
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(below, 2.0) != 0.0))
        rounded = below + 1.0;
    if (rounded < static_cast<double>(std::numeric_limits<std::int32_t>::min()) ||
        rounded > static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::nullopt;
    return static_cast<std::int32_t>(rounded);
}

std::optional<std::uint8_t> roundedAsByte(std::string_view text) {
    const std::optional<double> value = parseNumber(text);
    if (!value)
        return std::nullopt;
    const std::optional<std::int32_t> rounded = roundHalfEvenToInt32(*value);
    if (!rounded || *rounded < 0 || *rounded > 255)
        return std::nullopt;
    return static_cast<std::uint8_t>(*rounded);
}

std::optional<float> parseSingle(std::string_view text) {
    // Read straight into a float: going through double would round twice and can miss the
    // nearest float.
    return parseAs<float>(text);
}

} // namespace numtext
