/*
 * Nearest-rank percentiles, and a summary built from them of the count, median, 99th percentile
 * and maximum.
 */
#include "bench/Stats.h"

#include <algorithm>
#include <cmath>

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    // With 10 values, p 99 gives rank 10, the largest value, and p 50 gives rank 5, the fifth
    // smallest; p 0 clamps to the smallest.
    const double rank = std::ceil(p / 100.0 * double(values.size()));
    const std::size_t index = rank < 1 ? 0 : std::min(values.size() - 1, std::size_t(rank) - 1);
    // values is a copy, so this reordering stays local.
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(index), values.end());
    return values[index];
}

Summary summarize(const std::vector<double> &values) {
    Summary s;
    s.count = values.size();
    if (values.empty())
        return s;
    s.median = percentile(values, 50);
    s.p99 = percentile(values, 99);
    s.max = *std::max_element(values.begin(), values.end());
    return s;
}
