#pragma once
// The monitor's config file read as every command that takes --config reads it.
#include "config/MonitorConfig.h"
#include "monitor/StateFolder.h"
#include <QString>
#include <QtGlobal>
#include <optional>

namespace cli {

// Where this process looks for the default store's folder (monitor/StateFolder.h): its
// $STATE_DIRECTORY, the user's data folder, and the service's folders under $QX7305T_SYSTEM_ROOT
// when it is set (a box's disk mounted elsewhere), else under /.
// What a config is read for: to look at the store the service keeps (history, --check), or to
// run a monitor here, which writes its own (monitor/StateFolder.h).
enum class ConfigUse { Look, Run };
monitor::StateFolderSources monitorStateSources(ConfigUse use);

// A config of a line of 247 sensors, every key explained, is some tens of KiB. A file past
// 1 MiB is not a config, and reading it whole would cost its size in memory and the TOML reader's
// time before the monitor could say so.
constexpr qint64 kLongestConfigBytes = 1024 * 1024;

// The config at path, with the store's default as the use finds it and the MQTT defaults
// from the machine's host name. Only a regular file is opened (a FIFO would block until a writer
// came), and none past kLongestConfigBytes. nullopt after printing why on stderr: the file cannot
// be read, or each fault as FILE:LINE:COLUMN: what is wrong.
std::optional<config::MonitorConfig> loadMonitorConfig(const QString &path, ConfigUse use);

// "FILE:LINE:COLUMN: message", one line: control characters in the path or the message are
// shown escaped (monitor/ShownText.h).
QString problemText(const QString &configPath, const config::ConfigProblem &problem);

} // namespace cli
