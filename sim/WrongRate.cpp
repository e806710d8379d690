#include "sim/WrongRate.h"

#include "modbus/Crc16.h"

#include <algorithm>
#include <cmath>

namespace sim {
namespace {

std::uint8_t garbled(std::uint8_t byte, std::size_t piece) {
    const unsigned shift = static_cast<unsigned>(3 + piece % 5);
    const auto rotated = static_cast<std::uint8_t>((byte << shift) | (byte >> (8 - shift)));
    // XOR with a rotation of itself has an even number of set bits; 0x5B has five, so the heard
    // byte always differs from the sent one.
    return static_cast<std::uint8_t>(rotated ^ 0x5B);
}

} // namespace

std::vector<std::uint8_t> heardAtWrongRate(const std::vector<std::uint8_t> &sent, int senderBaud,
                                           int listenerBaud) {
    if (sent.empty())
        return {};
    const std::size_t n = sent.size();
    std::size_t count = n + 1;
    if (listenerBaud > 0 && senderBaud > 0) {
        const double ratio = static_cast<double>(listenerBaud) / senderBaud;
        count = static_cast<std::size_t>(std::max(1.0, std::round(static_cast<double>(n) * ratio)));
        if (count == n) // rates a few percent apart: a real UART might cope; here it never does
            count = n + 1;
    }

    // Heard byte i falls at the same moment on the line as sent byte i * n / count.
    std::vector<std::uint8_t> heard(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t source = i * n / count;
        const std::size_t piece = i - (source * count + n - 1) / n; // 0 for the first piece
        heard[i] = garbled(sent[source], piece);
    }

    // A prefix ending in a valid CRC would be a frame by chance: change its last byte. Later
    // prefixes are checked after the change, earlier ones do not contain that byte. The mask has
    // two bits set, so combined with 0x5B it still never gives the sent byte back.
    for (std::size_t length = 4; length <= count; ++length) {
        if (modbus::endsWithValidCrc(heard.data(), length))
            heard[length - 1] ^= 0x03;
    }
    return heard;
}

} // namespace sim
