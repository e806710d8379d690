#pragma once
// Timing of a real RS-485 line, used by --line-delay so the tool meets realistic reply times.
#include <cstdint>

namespace sim {

// The sensor's pause between the end of a request and the start of its reply.
constexpr std::int64_t kTurnaroundUs = 2000;

// One character on the line (start bit, 8 data bits, stop bit), rounded up.
constexpr std::int64_t characterTimeUs(int baud) {
    return (10 * 1000000LL + baud - 1) / baud;
}

} // namespace sim
