#pragma once
// The one clock of the harness and its child probes. CLOCK_MONOTONIC is the same for every
// process on the machine, so a stamp taken in a child compares with one taken here.
#include <cstdint>
#include <ctime>

inline std::int64_t monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}
