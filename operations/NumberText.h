#pragma once
// Numbers typed into the window, read the same way by every handler and independent of the
// system locale. A text is a number when parseNumber accepts it: blanks around an optional sign,
// digits with an optional decimal point (at least one digit in all), an optional exponent
// ("1e3", "2.5E-1"). Anything else, an empty text, or a value beyond double range is not a number.
#include <cstdint>
#include <optional>
#include <string_view>

namespace numtext {

std::optional<double> parseNumber(std::string_view text);
inline bool isNumber(std::string_view text) {
    return parseNumber(text).has_value();
}

// The largest whole number not above the value: 2.7 -> 2, -0.5 -> -1.
std::optional<double> wholePart(std::string_view text);

// Whole part as a byte; empty when the text is not a number or the whole part lies outside 0-255.
std::optional<std::uint8_t> wholePartAsByte(std::string_view text);
// Whole part plus an offset (the parameter reads add 4 or 1 to the start address before flooring).
std::optional<std::uint8_t> wholePartAsByte(std::string_view text, double offset);

// Rounded to the nearest whole number, a half going to the even neighbour (2.5 -> 2, 3.5 -> 4).
std::optional<std::int32_t> roundHalfEvenToInt32(double value);
// The text converted to a byte by that rounding; empty outside 0-255 or when not a number.
std::optional<std::uint8_t> roundedAsByte(std::string_view text);

// The text as a single-precision number (the parameter write scales in single precision).
std::optional<float> parseSingle(std::string_view text);

} // namespace numtext
