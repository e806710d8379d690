/*
 * Models the serial line's queue: queue sets each reply's due time, takeDue hands over those due,
 * and nextDueMs tells when to wake.
 */
#include "sim/GatewayLine.h"

#include <algorithm>

namespace sim {

namespace {
constexpr std::uint8_t kTargetSilent = 0x0B;
} // namespace

bool isTargetSilent(const std::vector<std::uint8_t> &pdu) {
    return pdu.size() == 2 && (pdu[0] & 0x80) != 0 && pdu[1] == kTargetSilent;
}

void GatewayLine::queue(std::int64_t nowMs, std::vector<std::uint8_t> reply, bool silentStation) {
    // Example with a 1000 ms wait: a silent reply received at 0 is due at 1000; an answer received
    // at 200 starts at 1000 and is due then too. Due times never decrease, so takeDue can stop at
    // the first one not yet due.
    const std::int64_t start = std::max(nowMs, m_busyUntilMs);
    m_busyUntilMs = start + (silentStation ? m_silentWaitMs : 0);
    m_pending.push_back({m_busyUntilMs, std::move(reply)});
}

std::vector<std::vector<std::uint8_t>> GatewayLine::takeDue(std::int64_t nowMs) {
    std::vector<std::vector<std::uint8_t>> due;
    while (!m_pending.empty() && m_pending.front().dueMs <= nowMs) {
        due.push_back(std::move(m_pending.front().reply));
        m_pending.pop_front();
    }
    return due;
}

std::optional<std::int64_t> GatewayLine::nextDueMs() const {
    if (m_pending.empty())
        return std::nullopt;
    return m_pending.front().dueMs;
}

void GatewayLine::clear() {
    m_pending.clear();
}

} // namespace sim
