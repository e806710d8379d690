/*
 * Cuts pushed bytes into fixed-size requests. push appends the bytes, first dropping any partial
 * buffer left quiet past kSilenceMs. next tests the window at the front of the buffer for a valid
 * CRC and slides one byte when it fails, counting every dropped byte.
 */
#include "sim/RequestFramer.h"

#include "modbus/Crc16.h"

#include <algorithm>

namespace sim {

void RequestFramer::push(const std::uint8_t *data, std::size_t length, std::int64_t nowMs) {
    if (length == 0)
        return;
    // Silence is measured from the previous push, not from the first byte of the partial frame.
    if (!m_buffer.empty() && nowMs - m_lastByteMs > kSilenceMs) {
        m_discarded += m_buffer.size();
        m_buffer.clear();
    }
    m_buffer.insert(m_buffer.end(), data, data + length);
    m_lastByteMs = nowMs;
}

std::optional<RequestFrame> RequestFramer::next() {
    RequestFrame frame;
    while (m_buffer.size() >= frame.size()) {
        std::copy_n(m_buffer.begin(), frame.size(), frame.begin());
        if (modbus::endsWithValidCrc(frame.data(), frame.size())) {
            m_buffer.erase(m_buffer.begin(), m_buffer.begin() + frame.size());
            return frame;
        }
        m_buffer.erase(m_buffer.begin());
        ++m_discarded;
    }
    return std::nullopt;
}

} // namespace sim
