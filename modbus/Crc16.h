#pragma once
// CRC-16/MODBUS: polynomial 0x8005 reflected (0xA001), initial value 0xFFFF, bits least
// significant first, no final XOR; sent low-order byte first. Check value over "123456789": 0x4B37.
// Every frame on the line, sent or checked, goes through appendCrc and endsWithValidCrc.
#include "modbus/RequestFrame.h"
#include <cstddef>
#include <cstdint>
#include <vector>

namespace modbus {
std::uint16_t crc16(const std::uint8_t *data, std::size_t length);

// Appends the CRC of every byte already in frame, low-order byte first.
void appendCrc(std::vector<std::uint8_t> &frame);

// True when data[0..n) ends in the CRC of the bytes before it. Below 4 bytes there is no room for
// an address, a function and a CRC, so n < 4 is never valid.
bool endsWithValidCrc(const std::uint8_t *data, std::size_t n);
} // namespace modbus

// Computes the CRC of cmdstring[0..j] into the two form bytes. Mind the names: HiByte receives
// the CRC's LOW-order byte (frame byte 6, sent first), LoByte its HIGH-order byte (frame byte 7).
// A negative j covers no bytes and a j past byte 7 covers the whole frame.
void Crc16(const RequestFrame &cmdstring, std::int16_t j, std::uint8_t &HiByte,
           std::uint8_t &LoByte);

namespace modbus {
// Runs Crc16(frame, 5) and stores HiByte, LoByte into bytes 6 and 7.
void completeFrame(RequestFrame &frame, std::uint8_t &HiByte, std::uint8_t &LoByte);
} // namespace modbus
