/*
 * Turns bytes into uppercase hex text with one blank between bytes; requestText adds one blank
 * after a request's 8 bytes and replyText one before a non-empty reply, and FormatHex gives a
 * single byte's two digits.
 */
#include "modbus/HexText.h"

namespace modbus {

std::string hexText(const std::uint8_t *data, std::size_t n) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    if (data == nullptr || n == 0)
        return text;
    text.reserve(n * 3);
    for (std::size_t i = 0; i < n; ++i) {
        if (i)
            text += ' ';
        // High nibble first: 0x3A gives '3' then 'A'.
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 0x0F];
    }
    return text;
}

std::string requestText(const RequestFrame &frame) {
    return hexText(frame.data(), frame.size()) + ' ';
}

std::string replyText(const std::vector<std::uint8_t> &reply) {
    return reply.empty() ? std::string() : ' ' + hexText(reply.data(), reply.size());
}

} // namespace modbus

std::string FormatHex(const std::uint8_t &bb) {
    return modbus::hexText(&bb, 1);
}
