#include "modbus/Crc16.h"

#include <algorithm>

namespace modbus {

std::uint16_t crc16(const std::uint8_t *data, std::size_t length) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1u) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001u)
                             : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

void appendCrc(std::vector<std::uint8_t> &frame) {
    const std::uint16_t crc = crc16(frame.data(), frame.size());
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
}

bool endsWithValidCrc(const std::uint8_t *data, std::size_t n) {
    if (data == nullptr || n < 4)
        return false;
    const std::uint16_t crc = crc16(data, n - 2);
    return data[n - 2] == (crc & 0xFF) && data[n - 1] == (crc >> 8);
}

} // namespace modbus

void Crc16(const RequestFrame &cmdstring, std::int16_t j, std::uint8_t &HiByte,
           std::uint8_t &LoByte) {
    // Bytes 0..j are covered. A negative j covers nothing (the CRC stays 0xFFFF) and a j past the
    // frame is clamped to its last byte, so a bad caller gets a wrong CRC, never a stray read.
    // The CRC bytes come from appendCrc, so their order on the line is decided in one place.
    const int last = std::min<int>(j, static_cast<int>(cmdstring.size()) - 1);
    const std::size_t count = last < 0 ? 0 : static_cast<std::size_t>(last) + 1;
    std::vector<std::uint8_t> covered(cmdstring.begin(), cmdstring.begin() + count);
    modbus::appendCrc(covered);
    HiByte = covered[count];
    LoByte = covered[count + 1];
}

namespace modbus {

void completeFrame(RequestFrame &frame, std::uint8_t &HiByte, std::uint8_t &LoByte) {
    Crc16(frame, 5, HiByte, LoByte);
    frame[6] = HiByte;
    frame[7] = LoByte;
}

} // namespace modbus
