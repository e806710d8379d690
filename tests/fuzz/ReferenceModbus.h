#pragma once
// A second, deliberately different, reading of the Modbus rules the fuzz targets hold the
// program to: the CRC in its textbook form (polynomial 0x8005 shifted most significant bit
// first, input and output reflected, initial value 0xFFFF) and the hex texts parsed back.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace reference {

inline std::uint8_t reflect8(std::uint8_t b) {
    std::uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
        if (b & (1u << i))
            r |= static_cast<std::uint8_t>(1u << (7 - i));
    return r;
}

inline std::uint16_t reflect16(std::uint16_t v) {
    std::uint16_t r = 0;
    for (int i = 0; i < 16; ++i)
        if (v & (1u << i))
            r |= static_cast<std::uint16_t>(1u << (15 - i));
    return r;
}

inline std::uint16_t crc16(const std::uint8_t *data, std::size_t length) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= static_cast<std::uint16_t>(reflect8(data[i]) << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000u) ? static_cast<std::uint16_t>((crc << 1) ^ 0x8005u)
                                  : static_cast<std::uint16_t>(crc << 1);
    }
    return reflect16(crc);
}

// A read reply may be decoded: at least the armed length received, the CRC of the armed part
// right (low-order byte first), no exception bit on the function code.
inline bool replySound(const std::vector<std::uint8_t> &reply, int armed) {
    if (armed < 4 || reply.size() < static_cast<std::size_t>(armed))
        return false;
    const std::uint16_t crc = crc16(reply.data(), static_cast<std::size_t>(armed) - 2);
    return reply[armed - 2] == (crc & 0xFF) && reply[armed - 1] == (crc >> 8) && !(reply[1] & 0x80);
}

inline int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1; // lower case is not what the window shows
}

// Bytes of a text laid out as groups of "<lead><hex><hex><trail>"; nullopt on any other shape.
inline std::optional<std::vector<std::uint8_t>>
bytesOfHex(const std::string &text, const std::string &lead, const std::string &trail) {
    const std::size_t group = lead.size() + 2 + trail.size();
    if (text.size() % group != 0)
        return std::nullopt;
    std::vector<std::uint8_t> bytes;
    for (std::size_t at = 0; at < text.size(); at += group) {
        if (text.compare(at, lead.size(), lead) != 0 ||
            text.compare(at + lead.size() + 2, trail.size(), trail) != 0)
            return std::nullopt;
        const int high = hexDigit(text[at + lead.size()]);
        const int low = hexDigit(text[at + lead.size() + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return bytes;
}

} // namespace reference
