#pragma once
// The monitor's config file read as every command that takes --config reads it.
#include "monitor/MonitorConfig.h"
#include <QString>
#include <optional>

namespace cli {

// The state folder of this process: $STATE_DIRECTORY (systemd) else the user's data folder.
QString monitorStateFolder();

// The config at path, with the store's default in monitorStateFolder() and the MQTT defaults
// from the machine's host name. Only a regular file is
// opened (a FIFO would block until a writer came). nullopt after printing why on stderr: the file
// cannot be read, or each fault as FILE:LINE:COLUMN: what is wrong.
std::optional<monitor::MonitorConfig> loadMonitorConfig(const QString &path);

} // namespace cli
