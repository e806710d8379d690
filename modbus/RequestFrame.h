#pragma once
// One Modbus RTU request: bytes 0-5 the body, bytes 6-7 its CRC-16, low-order byte first.
#include <array>
#include <cstdint>

using RequestFrame = std::array<std::uint8_t, 8>;

namespace modbus {

constexpr std::uint8_t kWriteSingleRegister = 0x06;
constexpr std::uint8_t kParameterRegisterHigh = 0x0A; // 0x0A04 + row: the parameter registers
constexpr std::uint8_t kAddressRegisterHigh = 0x0B;   // 0x0B00: the device address register
// The sensor answers 0x25 sent to station 0xFA whatever its own address.
constexpr std::uint8_t kAddressReadStation = 0xFA;
constexpr std::uint8_t kAddressReadFunction = 0x25;

// Bodies (bytes 0-5) of the request kinds: measurement query, parameter read and write, address
// change and read. Bytes 6-7 stay 0 until completeFrame().
RequestFrame measurementQueryBody(std::uint8_t station, std::uint8_t function, std::uint8_t start,
                                  std::uint8_t length);
RequestFrame parameterReadBody(std::uint8_t station, std::uint8_t function,
                               std::uint8_t registerLow); // count 1
RequestFrame parameterWriteBody(std::uint8_t station, std::uint8_t registerLow,
                                std::uint16_t value);
RequestFrame addressChangeBody(std::uint8_t oldAddress, std::uint8_t newAddress);
RequestFrame addressReadBody();

// Reply length armed for a read of `count` registers: address, function, byte count, data, CRC.
constexpr int readReplyLength(std::uint8_t count) {
    return 5 + 2 * count;
}
// The sensor's replies to writes and address requests are armed at 6.
constexpr int kWriteReplyLength = 6;

} // namespace modbus
