// comm.set as read at start-up: a hand-edited or damaged file must give either the two numbers
// it plainly holds (a port and a rate that is not negative) or 0,0, never something in between.
// The input is the file's content.
#include "tests/fuzz/FuzzCheck.h"

#include "settings/CommSettingsFile.h"

#include <QByteArray>
#include <QList>
#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

// A signed decimal integer of 16 bits, blanks around it allowed.
std::optional<std::int16_t> int16Field(std::string_view field) {
    field = trimmed(field);
    bool negative = false;
    if (!field.empty() && (field.front() == '+' || field.front() == '-')) {
        negative = field.front() == '-';
        field.remove_prefix(1);
    }
    if (field.empty())
        return std::nullopt;
    long value = 0;
    for (const char c : field) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = std::min(value * 10 + (c - '0'), 1L << 20); // saturates well past 16 bits
    }
    value = negative ? -value : value;
    if (value < std::numeric_limits<std::int16_t>::min() ||
        value > std::numeric_limits<std::int16_t>::max())
        return std::nullopt;
    return static_cast<std::int16_t>(value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QByteArray content(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const CommSettings parsed = parseCommSettings(content);

    const std::string_view text = trimmed(std::string_view(content.constData(), size));
    const std::size_t comma = text.find(',');
    std::optional<std::int16_t> port, rate;
    if (comma != std::string_view::npos && text.find(',', comma + 1) == std::string_view::npos) {
        port = int16Field(text.substr(0, comma));
        rate = int16Field(text.substr(comma + 1));
    }
    // No port speaks a negative rate, so such a file holds no settings either.
    if (port && rate && *rate >= 0) {
        FUZZ_CHECK(parsed.port == *port && parsed.rate == *rate);
    } else {
        FUZZ_CHECK(parsed.port == 0 && parsed.rate == 0);
    }
    return 0;
}
