#pragma once
// The names a monitor gives the broker: its client id and topic prefix, from the config or made
// from the host's and the config file's names, and what MQTT refuses in them.
#include "config/ConfigKeys.h"

#include <QString>
#include <optional>

namespace config {

// A client id holds 1 to kLongestClientId letters, digits, '-' or '_': it also names the
// discovery ids, where nothing else is allowed. A default id longer than that keeps its start and
// ends in a short hash of the whole, so that two long ones stay apart.
constexpr int kLongestClientId = int(keyMax(Key::ClientId));
// Letters, digits, '-' or '_': what a sensor's name and a client id hold.
bool isNameCharacter(QChar c);
// Letters, digits, '-' and '_' kept, anything else '_', for a topic level or a discovery id made
// of a host or file name. Empty gives "localhost".
QString idPart(const QString &name);

bool isClientId(const QString &id);

// MQTT's longest string (a user name, a password): a two-byte length.
constexpr int kLongestMqttString = 65535;
// qx7305t-<host>-<config>, host and config already made idParts.
QString defaultClientId(const QString &host, const QString &base);

// What MQTT's UTF-8 strings (a topic, a user name) must not hold, and a broker refuses: NUL and
// the other control characters (C0, DEL, C1), and the non-characters. The TOML reader has already
// refused invalid UTF-8 and lone surrogates. nullopt when there is none, else what was found.
std::optional<QString> mqttTextFault(const QString &text);

// A topic prefix: levels joined by '/', none empty, no wildcard, not a broker's own "$" topic.
// nullopt when it is sound, else the whole message.
std::optional<QString> topicPrefixFault(const QString &prefix);

} // namespace config
