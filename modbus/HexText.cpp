#include "modbus/HexText.h"

namespace {
constexpr char kDigits[] = "0123456789ABCDEF";
}

std::string FormatHex(const std::uint8_t &bb) {
    return std::string{kDigits[bb >> 4], kDigits[bb & 0x0F]};
}

namespace modbus {

std::string requestText(const RequestFrame &frame) {
    std::string text;
    text.reserve(frame.size() * 3);
    for (const std::uint8_t b : frame) {
        text += FormatHex(b);
        text += ' ';
    }
    return text;
}

std::string replyText(const std::vector<std::uint8_t> &reply) {
    std::string text;
    text.reserve(reply.size() * 3);
    for (const std::uint8_t b : reply) {
        text += ' ';
        text += FormatHex(b);
    }
    return text;
}

} // namespace modbus
