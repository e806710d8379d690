#pragma once
// Draws the faults of SimFaults from a seeded generator, so a run with a given seed repeats.
#include "sim/SimFaults.h"
#include <cstdint>
#include <random>
#include <vector>

namespace sim {

class FaultInjector {
public:
    FaultInjector(const SimFaults &faults, std::uint32_t seed);

    // True when this reply is to be lost.
    bool dropReply();
    // With the corrupt fraction, XORs one byte of the reply with a nonzero mask; true if it did.
    bool corruptReply(std::vector<std::uint8_t> &reply);
    // With the noise fraction, 1 to 4 random bytes to send after the exchange; else empty.
    std::vector<std::uint8_t> strayBytes();
    bool lateReply();
    bool cutReply();
    bool wrongUnit();

private:
    bool happens(double fraction);

    SimFaults m_faults;
    std::mt19937 m_random;
};

} // namespace sim
