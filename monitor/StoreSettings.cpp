/*
 * Copies the path and limits from the config and lists each sensor's name. Unpublished readings
 * survive age pruning only when an mqtt section is set.
 */
#include "monitor/StoreSettings.h"

namespace monitor {

store::KeeperSettings storeSettingsOf(const config::MonitorConfig &config) {
    store::KeeperSettings settings;
    settings.path = config.store.path;
    settings.keepDays = config.store.keepDays;
    settings.maxMb = config.store.maxMb;
    settings.keepUnpublished = config.mqtt.has_value();
    for (const config::SensorConfig &sensor : config.sensors)
        settings.sensors << sensor.name;
    return settings;
}

} // namespace monitor
