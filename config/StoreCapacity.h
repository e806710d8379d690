#pragma once
// How many days of readings the store's max_mb holds at the sensors' intervals, and the warning
// --check gives when that is fewer than keep_days: the size limit then prunes rows long before
// they are keep_days old.
#include "config/MonitorConfig.h"

#include <QString>
#include <optional>

namespace config {

// The store's used bytes over its rows: 119.0 on a store filled through ReadingStore with 350,000
// rows of 35 sensors polled every second (qx-bench-store-size in bench/probes). That holds the row,
// its entries in the time index, the (sensor, seq) key and history's (sensor, time) index, and
// SQLite's pages' slack.
constexpr double kStoreBytesPerReading = 119;

// The readings the sensors give in a day at their intervals.
double readingsPerDay(const MonitorConfig &config);

// The days of readings max_mb holds at the sensors' intervals.
double storeDays(const MonitorConfig &config);

// Set when storeDays() is below keep_days.
std::optional<QString> storeCapacityWarning(const MonitorConfig &config);

} // namespace config
