#pragma once
// Cuts the byte stream from the pseudo-terminal into 8-byte requests. A pseudo-terminal has no
// inter-character timing, so frames are found by their CRC instead: every request the tool sends
// is 8 bytes long.
#include "modbus/RequestFrame.h"
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace sim {

class RequestFramer {
public:
    // Quiet time after which a partial frame is thrown away, standing in for the 3.5-character
    // silence that ends a frame on a real line.
    static constexpr std::int64_t kSilenceMs = 50;

    // Appends bytes that arrived at nowMs (any steady clock).
    void push(const std::uint8_t *data, std::size_t length, std::int64_t nowMs);
    // The next buffered frame with a valid CRC. Bytes that start no valid frame are dropped one at
    // a time, which resynchronises after noise. Empty while fewer than 8 bytes wait.
    std::optional<RequestFrame> next();

    std::size_t pending() const { return m_buffer.size(); }
    // Bytes thrown away so far: noise, broken frames, stale partial frames.
    std::size_t discarded() const { return m_discarded; }

private:
    std::vector<std::uint8_t> m_buffer;
    std::int64_t m_lastByteMs = 0;
    std::size_t m_discarded = 0;
};

} // namespace sim
