/*
 * Estimates how many days of readings max_mb holds at the sensors' intervals, at
 * kStoreBytesPerReading a row, and builds the warning given when that falls short of keep_days.
 */
#include "config/StoreCapacity.h"

#include <algorithm>
#include <cmath>

namespace config {

double readingsPerDay(const MonitorConfig &config) {
    double perDay = 0;
    // An interval below 1 ms counts as 1 ms, so a zero or negative interval never divides.
    for (const SensorConfig &s : config.sensors)
        perDay += 86'400'000.0 / double(std::max<qint64>(1, s.intervalMs));
    return perDay;
}

double storeDays(const MonitorConfig &config) {
    // max_mb is in MiB, as the monitor prunes by it.
    const double bytes = double(config.store.maxMb) * 1024 * 1024;
    // The floor of one reading a day keeps a config without sensors from dividing by zero; that
    // gives a huge figure and no warning. Example: one sensor every 1000 ms gives 86,400 a day,
    // and max_mb 100 holds 104,857,600 / (86,400 × 119) ≈ 10.2 days.
    return bytes / (std::max(1.0, readingsPerDay(config)) * kStoreBytesPerReading);
}

std::optional<QString> storeCapacityWarning(const MonitorConfig &config) {
    const double days = storeDays(config);
    if (days >= config.store.keepDays)
        return std::nullopt;
    const double perDay = readingsPerDay(config);
    // Following the example, keep_days 30 asks for ceil(86,400 × 30 × 119 / 1,048,576) = 295 MiB.
    // Fewer than 10 days show one decimal.
    return QStringLiteral("max_mb = %1 holds about %2 day(s) of readings at the sensors' "
                          "intervals (%3 a day, about %4 bytes each), not keep_days = %5: the "
                          "oldest rows will go when the store is full; raise max_mb to %6 to keep "
                          "%5 days")
        .arg(config.store.maxMb)
        .arg(days, 0, 'f', days < 10 ? 1 : 0)
        .arg(qRound64(perDay))
        .arg(kStoreBytesPerReading, 0, 'f', 0)
        .arg(config.store.keepDays)
        .arg(qint64(
            std::ceil(perDay * config.store.keepDays * kStoreBytesPerReading / (1024.0 * 1024.0))));
}

} // namespace config
