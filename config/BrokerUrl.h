#pragma once
// The broker's url in a monitor config: mqtt://host[:port] or mqtts://host[:port], the host a DNS
// name, an IPv4 address or an IPv6 address in brackets. Checked by hand, as a url parser takes
// far more than a broker address.
#include <QString>
#include <optional>

namespace config {

// The broker's address from an mqtt:// or mqtts:// url: the host and port, nothing else. No
// message repeats the url: it may hold a password, which must not reach a log.
struct Broker {
    bool tls = false;
    QString host;
    int port = 0;
};

// The broker of url, or nullopt with *why saying what is wrong (in words that never quote it).
std::optional<Broker> parseBrokerUrl(const QString &url, QString *why);

} // namespace config
