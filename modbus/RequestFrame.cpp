/*
 * Builds bytes 0-5 of each request kind in an 8-byte frame whose CRC bytes stay 0. Register
 * addresses and counts are big-endian, so a one-byte start, register or count leaves its high byte
 * 0.
 */
#include "modbus/RequestFrame.h"

namespace modbus {

RequestFrame measurementQueryBody(std::uint8_t station, std::uint8_t function, std::uint8_t start,
                                  std::uint8_t length) {
    return {station, function, 0, start, 0, length, 0, 0};
}

RequestFrame parameterReadBody(std::uint8_t station, std::uint8_t function,
                               std::uint8_t registerLow) {
    return {station, function, 0, registerLow, 0, 1, 0, 0};
}

RequestFrame parameterWriteBody(std::uint8_t station, std::uint8_t registerLow,
                                std::uint16_t value) {
    // The value goes high byte first: 0x1234 gives bytes 4 and 5 as 0x12, 0x34.
    return {station,
            kWriteSingleRegister,
            kParameterRegisterHigh,
            registerLow,
            static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value & 0xFF),
            0,
            0};
}

RequestFrame addressChangeBody(std::uint8_t oldAddress, std::uint8_t newAddress) {
    return {oldAddress, kWriteSingleRegister, kAddressRegisterHigh, 0, 0, newAddress, 0, 0};
}

RequestFrame addressReadBody() {
    return {kAddressReadStation, kAddressReadFunction, 0x02, 0, 0, 1, 0, 0};
}

} // namespace modbus
