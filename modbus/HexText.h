#pragma once
// Hex texts of the traffic shown in the window and logged by the virtual sensor.
#include "modbus/RequestFrame.h"
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace modbus {
// Each of data[0..n) as two uppercase hex digits, one blank between bytes: "01 03 0A".
// n == 0 (or null data) gives "".
std::string hexText(const std::uint8_t *data, std::size_t n);
} // namespace modbus

// Two uppercase hex digits, leading zero below 16: 0 -> "00", 10 -> "0A", 255 -> "FF".
std::string FormatHex(const std::uint8_t &bb);

namespace modbus {
// Each of the 8 bytes as two digits followed by one blank: always 24 characters.
std::string requestText(const RequestFrame &frame);
// Each received byte as one blank followed by two digits: 3 characters a byte, no trailing blank.
std::string replyText(const std::vector<std::uint8_t> &reply);
} // namespace modbus
