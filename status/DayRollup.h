#pragma once
// One sensor's last 24 hours for the page's charts, in memory: 288 five-minute buckets of the
// least, the greatest and the sum of pH and temperature. Each reading lands in the bucket of its
// time; a bucket older than a day is taken anew by the next reading that falls in its slot. The
// page so draws a day without reading the store, whatever its size.
#include <QtGlobal>
#include <array>
#include <vector>

namespace status {

struct ChartPoint {
    qint64 startMs = 0; // the bucket's start, UTC
    int readings = 0;
    int phMin = 0, phMax = 0; // hundredths
    qint64 phSum = 0;
    int temperatureMin = 0, temperatureMax = 0;
    qint64 temperatureSum = 0;
};

class DayRollup {
public:
    static constexpr qint64 kBucketMs = 5 * 60 * 1000;
    static constexpr int kBuckets = 288;
    static constexpr qint64 kSpanMs = kBucketMs * kBuckets;

    void add(qint64 timeMs, int phHundredths, int temperatureHundredths);
    // The buckets with readings whose start lies within the day before nowMs, oldest first.
    std::vector<ChartPoint> points(qint64 nowMs) const;

private:
    std::array<ChartPoint, kBuckets> m_buckets{};
};

} // namespace status
