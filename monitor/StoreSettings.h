#pragma once
// What the store's keeper takes from the monitor's config.
#include "config/MonitorConfig.h"
#include "store/StoreKeeper.h"

namespace monitor {

// The store's path and limits; by age, unpublished readings stay when the config publishes.
store::KeeperSettings storeSettingsOf(const config::MonitorConfig &config);

} // namespace monitor
