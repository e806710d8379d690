/*
 * Decides each simulated fault by one draw against its fraction from SimFaults, using a single
 * seeded generator. Every call takes its draws in turn, so the same seed with the same sequence of
 * calls gives the same faults.
 */
#include "sim/FaultInjector.h"

namespace sim {

FaultInjector::FaultInjector(const SimFaults &faults, std::uint32_t seed)
    : m_faults(faults), m_random(seed) {}

bool FaultInjector::happens(double fraction) {
    // Draws in [0, 1): a fraction of 0 never fires and 1 always does.
    return std::uniform_real_distribution<double>(0.0, 1.0)(m_random) < fraction;
}

bool FaultInjector::dropReply() {
    return happens(m_faults.drop);
}

bool FaultInjector::lateReply() {
    return happens(m_faults.late);
}

bool FaultInjector::cutReply() {
    return happens(m_faults.cut);
}

bool FaultInjector::wrongUnit() {
    return happens(m_faults.wrongUnit);
}

bool FaultInjector::corruptReply(std::vector<std::uint8_t> &reply) {
    // An empty reply returns before drawing, so it consumes nothing from the generator.
    if (reply.empty() || !happens(m_faults.corrupt))
        return false;
    std::uniform_int_distribution<std::size_t> position(0, reply.size() - 1);
    // The mask starts at 1, so the chosen byte always changes.
    std::uniform_int_distribution<int> mask(1, 255);
    reply[position(m_random)] ^= static_cast<std::uint8_t>(mask(m_random));
    return true;
}

std::vector<std::uint8_t> FaultInjector::strayBytes() {
    if (!happens(m_faults.noise))
        return {};
    std::uniform_int_distribution<int> count(1, 4);
    std::uniform_int_distribution<int> value(0, 255);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count(m_random)));
    for (auto &byte : bytes)
        byte = static_cast<std::uint8_t>(value(m_random));
    return bytes;
}

} // namespace sim
