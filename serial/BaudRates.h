#pragma once
// The line rates the sensor can be set to and a serial adapter commonly offers, and the timing of
// an RTU line at a rate. One list for every front end that takes a rate from the user.
#include <algorithm>
#include <cstdint>
#include <iterator>

namespace serialrates {

inline constexpr int kSupportedBaudRates[] = {1200,  2400,  4800,  9600,  14400,
                                              19200, 38400, 57600, 115200};

inline bool isSupported(int rate) {
    return std::find(std::begin(kSupportedBaudRates), std::end(kSupportedBaudRates), rate) !=
           std::end(kSupportedBaudRates);
}

// An RTU character is 11 bits (start, 8 data, parity or a second stop, stop).
inline constexpr int kBitsPerCharacter = 11;

// The silence owed between frames: 3.5 characters, fixed at 1.75 ms above 19200 baud.
constexpr std::int64_t silenceMicroseconds(int baudRate) {
    const std::int64_t charTimes = baudRate > 0 ? 3'500'000LL * kBitsPerCharacter / baudRate : 1750;
    return std::max<std::int64_t>(1750, baudRate > 19200 ? 1750 : charTimes);
}

} // namespace serialrates
