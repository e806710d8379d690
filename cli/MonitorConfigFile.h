#pragma once
// The monitor's config file read as every command that takes --config reads it.
#include "monitor/MonitorConfig.h"
#include <QString>
#include <QtGlobal>
#include <optional>

namespace cli {

// The state folder of this process: $STATE_DIRECTORY (systemd) else the user's data folder.
QString monitorStateFolder();

// A config of a line of 247 sensors, every key explained, is some tens of KiB. A file past
// 1 MiB is not a config, and reading it whole would cost its size in memory and the TOML reader's
// time before the monitor could say so.
constexpr qint64 kLongestConfigBytes = 1024 * 1024;

// The config at path, with the store's default in monitorStateFolder() and the MQTT defaults
// from the machine's host name. Only a regular file is opened (a FIFO would block until a writer
// came), and none past kLongestConfigBytes. nullopt after printing why on stderr: the file cannot
// be read, or each fault as FILE:LINE:COLUMN: what is wrong.
std::optional<monitor::MonitorConfig> loadMonitorConfig(const QString &path);

} // namespace cli
