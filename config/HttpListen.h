#pragma once
// [http] listen = "HOST:PORT": where the status page and /metrics are served. The host is an IPv4
// address, a name, or an IPv6 address in brackets ("[::1]:8080"); the port 1 to 65535.
#include "config/MonitorConfig.h"

#include <QString>
#include <optional>

namespace config {

// nullopt with *error saying what is wrong ("must be HOST:PORT, such as 127.0.0.1:8080").
std::optional<HttpConfig> parseListen(const QString &text, QString *error);

// "127.0.0.1:8080", "[::1]:8080": the address as logs name it.
QString listenText(const HttpConfig &http);

} // namespace config
