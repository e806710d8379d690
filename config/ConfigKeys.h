#pragma once
// Every key of the monitor's config in one table: its table, its name, how it is read, its
// default and its range. The reader takes keys from it (any other is unknown), the structs of
// MonitorConfig.h take their defaults from it, and a test holds the example config
// (packaging/examples/line1.toml) to it. A key's name is written here and nowhere else.
#include "modbus/Station.h"

#include <QString>
#include <QtGlobal>
#include <iterator>
#include <optional>
#include <string_view>

namespace config {

// How a key's value is read.
enum class KeyType {
    Table,     // a [table] of keys
    TableList, // a list of [[table]]s
    Number,    // a whole number within the range
    Rate,      // one of the serial rates (line/BaudRates.h)
    String,    // a string in quotes; the range, when there is one, bounds its length
    Path,      // a string naming a file, relative to the config's folder
    Url,       // a broker's url (BrokerUrl.h)
    Boolean,   // true or false
};

// Each key as the reader knows it, in the table's order.
enum class Key {
    Line,
    Store,
    Sensors,
    Mqtt,
    Port,
    Baud,
    Rs485Baud,
    TimeoutMs,
    Retries,
    OfflineAfter,
    StorePath,
    KeepDays,
    MaxMb,
    Name,
    Address,
    IntervalMs,
    Url,
    TopicPrefix,
    ClientId,
    Username,
    PasswordFile,
    CaFile,
    CertFile,
    KeyFile,
    HomeAssistant,
    KeepAlive,
    BacklogRate,
    Http,
    Listen,
};

struct KeyRange {
    qint64 min = 0;
    qint64 max = 0;
};

struct KeyRow {
    Key id;
    std::string_view table; // "" for the top level; "sensor" is each [[sensor]]
    std::string_view key;
    KeyType type;
    std::optional<qint64> defaultValue; // none: not given unless the config gives it
    std::optional<KeyRange> range;
    std::string_view text;
};

// The timeout and retries are the master's ranges (master/SensorMaster.h, which qx7305t-cli's
// --timeout and --retries take too); tst_configkeys holds the two to each other.
// clang-format off: one row a key, as a table reads.
inline constexpr KeyRow kConfigKeys[] = {
    {Key::Line, "", "line", KeyType::Table, {}, {}, "the RS-485 line"},
    {Key::Store, "", "store", KeyType::Table, {}, {}, "where the readings are kept"},
    {Key::Sensors, "", "sensor", KeyType::TableList, {}, {}, "the sensors on the line"},
    {Key::Mqtt, "", "mqtt", KeyType::Table, {}, {}, "the broker the readings go to"},
    {Key::Port, "line", "port", KeyType::String, {}, {}, "the serial port or gateway"},
    {Key::Baud, "line", "baud", KeyType::Rate, 9600, {}, "the line's rate"},
    {Key::Rs485Baud, "line", "rs485_baud", KeyType::Rate, {}, {}, "a gateway's serial rate"},
    {Key::TimeoutMs, "line", "timeout_ms", KeyType::Number, 300, KeyRange{10, 60000},
     "the wait for a reply, in ms"},
    {Key::Retries, "line", "retries", KeyType::Number, 1, KeyRange{0, 10},
     "requests again after a failed one"},
    {Key::OfflineAfter, "line", "offline_after", KeyType::Number, 3, KeyRange{1, 1000},
     "failed polls in a row before a sensor is offline"},
    {Key::StorePath, "store", "path", KeyType::Path, {}, {}, "the SQLite file"},
    {Key::KeepDays, "store", "keep_days", KeyType::Number, 90, KeyRange{1, 36500},
     "days a reading is kept"},
    {Key::MaxMb, "store", "max_mb", KeyType::Number, 500, KeyRange{1, 1000000},
     "megabytes the store may grow to"},
    // A sensor's name and the topic prefix are parts of the MQTT topics; at these lengths every
    // topic made of them stays near 2 KiB, far inside the 65535 bytes MQTT allows.
    {Key::Name,
     "sensor",
     "name",
     KeyType::String,
     {},
     KeyRange{1, 1024},
     "the sensor's name, in characters"},
    {Key::Address,
     "sensor",
     "address",
     KeyType::Number,
     {},
     KeyRange{modbus::kLowestStation, modbus::kHighestStation},
     "the sensor's Modbus address"},
    {Key::IntervalMs, "sensor", "interval_ms", KeyType::Number, 1000, KeyRange{100, 86400000},
     "the time between polls, in ms"},
    {Key::Url, "mqtt", "url", KeyType::Url, {}, {}, "the broker"},
    {Key::TopicPrefix,
     "mqtt",
     "topic_prefix",
     KeyType::String,
     {},
     KeyRange{1, 1024},
     "the start of the topics, in bytes of UTF-8"},
    {Key::ClientId,
     "mqtt",
     "client_id",
     KeyType::String,
     {},
     KeyRange{1, 64},
     "the name the monitor logs in with"},
    {Key::Username, "mqtt", "username", KeyType::String, {}, {}, "the login name"},
    {Key::PasswordFile, "mqtt", "password_file", KeyType::Path, {}, {}, "the password's file"},
    {Key::CaFile, "mqtt", "ca_file", KeyType::Path, {}, {}, "the broker's CA (mqtts)"},
    {Key::CertFile, "mqtt", "cert_file", KeyType::Path, {}, {}, "the client's certificate"},
    {Key::KeyFile, "mqtt", "key_file", KeyType::Path, {}, {}, "the client certificate's key"},
    {Key::HomeAssistant,
     "mqtt",
     "home_assistant",
     KeyType::Boolean,
     0,
     {},
     "Home Assistant discovery"},
    // libmosquitto refuses a keep-alive under 5 s; an hour is far beyond any broker's idle limit.
    {Key::KeepAlive, "mqtt", "keepalive", KeyType::Number, 30, KeyRange{5, 3600},
     "seconds the connection may stay quiet"},
    {Key::BacklogRate, "mqtt", "backlog_rate", KeyType::Number, 250, KeyRange{1, 100000},
     "readings published a second at most"},
    {Key::Http, "", "http", KeyType::Table, {}, {}, "the status page and metrics"},
    {Key::Listen, "http", "listen", KeyType::String, {}, {}, "the address they are served on"},
};
// clang-format on

// The row of a key: the table lists them in the order of Key.
constexpr const KeyRow &keyRow(Key id) {
    return kConfigKeys[int(id)];
}

constexpr bool rowsInKeyOrder() {
    for (std::size_t i = 0; i < std::size(kConfigKeys); ++i)
        if (int(kConfigKeys[i].id) != int(i))
            return false;
    return true;
}
static_assert(rowsInKeyOrder(), "kConfigKeys lists the keys in the order of Key");

// A key's default and range, for the structs' defaults and the checks.
constexpr qint64 keyDefault(Key id) {
    return *keyRow(id).defaultValue;
}
constexpr qint64 keyMin(Key id) {
    return keyRow(id).range->min;
}
constexpr qint64 keyMax(Key id) {
    return keyRow(id).range->max;
}

// The row of key in table ("" the top level), or nullptr when the config takes no such key.
const KeyRow *findKey(std::string_view table, std::string_view key);

// A key's name as messages show it ("timeout_ms").
QString keyName(Key id);

} // namespace config
