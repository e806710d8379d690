#pragma once
// The timing of the RS-485 line at a rate: one rule for the master's serial line, the window's
// port, the monitor's line-load model, the benchmarks and the virtual sensor's line delays.
//
// The line runs 8N1, so a character is 10 bits (start, 8 data, stop). 11 bits is the protocol's
// worst case, a frame with parity (8E1) or a second stop bit (8N2); this sensor speaks only 8N1,
// so counting 11 would overstate every wait and every load by a tenth.
#include <cstdint>

namespace modbus {

inline constexpr int kBitsPerCharacter = 10;

// Below this rate the silence between frames is 3.5 characters; above it, a fixed 1750 µs.
inline constexpr int kFixedSilenceAboveBaud = 19200;
inline constexpr std::int64_t kFixedSilenceUs = 1750;

// The time `characters` take on the line, in whole microseconds (rounded down); 0 for no rate.
constexpr std::int64_t lineTimeUs(std::int64_t characters, int baud) {
    return baud > 0 ? characters * kBitsPerCharacter * 1'000'000 / baud : 0;
}

// One character, rounded up: a pace that never runs faster than the line.
constexpr std::int64_t characterTimeUs(int baud) {
    return baud > 0 ? (std::int64_t(kBitsPerCharacter) * 1'000'000 + baud - 1) / baud : 0;
}

// The silence owed between frames: 3.5 characters, and never less than 1750 µs.
constexpr std::int64_t silenceUs(int baud) {
    if (baud <= 0 || baud > kFixedSilenceAboveBaud)
        return kFixedSilenceUs;
    const std::int64_t threeAndHalf = std::int64_t(kBitsPerCharacter) * 3'500'000 / baud;
    return threeAndHalf > kFixedSilenceUs ? threeAndHalf : kFixedSilenceUs;
}

} // namespace modbus
