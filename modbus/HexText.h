#pragma once
// Hex texts of the traffic shown in the window.
#include "modbus/RequestFrame.h"
#include <cstdint>
#include <string>
#include <vector>

// Two uppercase hex digits, leading zero below 16: 0 -> "00", 10 -> "0A", 255 -> "FF".
std::string FormatHex(const std::uint8_t &bb);

namespace modbus {
// Each of the 8 bytes as two digits followed by one blank: always 24 characters.
std::string requestText(const RequestFrame &frame);
// Each received byte as one blank followed by two digits: 3 characters a byte, no trailing blank.
std::string replyText(const std::vector<std::uint8_t> &reply);
} // namespace modbus
