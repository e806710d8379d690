#pragma once
// The store for writing, checked first: a damaged one is logged, moved aside for recovery and
// replaced by a new one, so the monitor goes on keeping readings.
#include "config/MonitorConfig.h"
#include "monitor/ReadingStore.h"

#include <QString>
#include <functional>
#include <memory>

namespace service {

// Null with *error when no store can be had (a file that is sound but no store stays untouched).
std::unique_ptr<monitor::ReadingStore>
openCheckedStore(const config::MonitorConfig &c, const std::function<void(const QString &)> &log,
                 QString *error);

} // namespace service
