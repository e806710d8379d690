#include "status/DayRollup.h"

#include <algorithm>

namespace status {

namespace {

qint64 bucketStart(qint64 timeMs) {
    // Floored for times before the epoch too, so that a bucket never straddles two slots.
    const qint64 q = timeMs / DayRollup::kBucketMs;
    return (timeMs % DayRollup::kBucketMs < 0 ? q - 1 : q) * DayRollup::kBucketMs;
}

} // namespace

void DayRollup::add(qint64 timeMs, int ph, int temperature) {
    const qint64 start = bucketStart(timeMs);
    const qint64 slot = (start / kBucketMs) % kBuckets;
    ChartPoint &b = m_buckets[std::size_t(slot < 0 ? slot + kBuckets : slot)];
    if (b.startMs > start && b.readings > 0)
        return; // a reading older than what the slot holds now (a clock set back a day)
    if (b.startMs != start || b.readings == 0) {
        b = ChartPoint{};
        b.startMs = start;
        b.phMin = b.phMax = ph;
        b.temperatureMin = b.temperatureMax = temperature;
    }
    ++b.readings;
    b.phMin = std::min(b.phMin, ph);
    b.phMax = std::max(b.phMax, ph);
    b.phSum += ph;
    b.temperatureMin = std::min(b.temperatureMin, temperature);
    b.temperatureMax = std::max(b.temperatureMax, temperature);
    b.temperatureSum += temperature;
}

std::vector<ChartPoint> DayRollup::points(qint64 nowMs) const {
    std::vector<ChartPoint> out;
    for (const ChartPoint &b : m_buckets)
        if (b.readings > 0 && b.startMs > nowMs - kSpanMs && b.startMs <= nowMs)
            out.push_back(b);
    std::sort(out.begin(), out.end(),
              [](const ChartPoint &a, const ChartPoint &b) { return a.startMs < b.startMs; });
    return out;
}

} // namespace status
