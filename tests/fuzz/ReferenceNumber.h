#pragma once
// A second reading of the numbers the window accepts, written from the rule in NumberText.h
// rather than from its code: the grammar checked by hand and the value read by the C library
// (strtod / strtof, C locale), so the two parsers can be held against each other.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace reference {

// Blanks, a sign, digits with at most one point (one digit at least), an optional exponent with
// its own sign and at least one digit, blanks. Returns the text without the blanks.
inline std::optional<std::string> numberGrammar(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t begin = 0, end = text.size();
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    const std::string_view t = text.substr(begin, end - begin);
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-'))
        ++i;
    std::size_t digits = 0;
    while (i < t.size() && digit(t[i]))
        ++i, ++digits;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && digit(t[i]))
            ++i, ++digits;
    }
    if (digits == 0)
        return std::nullopt;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-'))
            ++i;
        const std::size_t expStart = i;
        while (i < t.size() && digit(t[i]))
            ++i;
        if (i == expStart)
            return std::nullopt;
    }
    if (i != t.size())
        return std::nullopt;
    return std::string(t);
}

// The value the C library reads. overflow is set when it lies beyond the type's range.
template <typename T> struct LibcValue {
    T value;
    bool overflow;
};

inline LibcValue<double> libcDouble(const std::string &text) {
    errno = 0;
    const double v = std::strtod(text.c_str(), nullptr);
    return {v, errno == ERANGE && std::isinf(v)};
}

inline LibcValue<float> libcFloat(const std::string &text) {
    errno = 0;
    const float v = std::strtof(text.c_str(), nullptr);
    return {v, errno == ERANGE && std::isinf(v)};
}

// Whether the program's reading `got` of a grammatical text agrees with the C library: nothing
// past the type's range, the same value for a normal number, and for a value too small to be
// normal either the same value or a zero (the nearest value the program promises).
template <typename T> bool agreesWithLibc(const std::optional<T> &got, const LibcValue<T> &libc) {
    if (libc.overflow)
        return !got;
    if (!got)
        return false;
    if (std::fpclassify(libc.value) == FP_SUBNORMAL)
        return *got == libc.value || *got == T(0);
    return *got == libc.value;
}

} // namespace reference
