// The machine's own timer noise: wakes every <interval> ms for <seconds> s on an absolute schedule,
// as Qt's timers keep theirs, and prints each interval between wake-ups in microseconds, one a
// line. Run beside the window's polling, it shows how late any process on this machine is woken.
#include "bench/BenchClock.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

int main(int argc, char *argv[]) {
    if (argc != 3)
        return 2;
    const std::int64_t intervalNs = std::atoll(argv[1]) * 1000000;
    const std::int64_t endNs = monotonicNs() + std::atoll(argv[2]) * 1000000000LL;
    if (intervalNs <= 0)
        return 2;
    std::vector<std::int64_t> wakes;
    std::int64_t next = monotonicNs();
    while (next < endNs) {
        next += intervalNs;
        const timespec at{static_cast<std::time_t>(next / 1000000000),
                          static_cast<long>(next % 1000000000)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) {
        }
        wakes.push_back(monotonicNs());
    }
    for (std::size_t i = 1; i < wakes.size(); ++i)
        std::printf("%lld\n", static_cast<long long>((wakes[i] - wakes[i - 1]) / 1000));
    return 0;
}
