#pragma once
// The monitor's configuration: one RS-485 line, where its readings are kept, and the sensors on
// it. Read from TOML text; every fault found is reported with its line and column, so a user can
// fix the whole file in one go. Pure: no file is opened here, the caller hands in the text, the
// file's name and the state folder.
#include "modbus/Station.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>
#include <optional>
#include <string_view>
#include <vector>

namespace monitor {

// The ranges a config accepts. The timeout and retries are the master's (as qx7305t-cli's
// --timeout and --retries take them); the rates are the command line's (line/BaudRates.h).
constexpr int kHighestOfflineAfter = 1000;
constexpr int kHighestKeepDays = 36500;
constexpr int kHighestMaxMb = 1000000;
constexpr int kLowestIntervalMs = 100;
constexpr qint64 kHighestIntervalMs = 86400000;
constexpr int kLowestSensorAddress = 1;
constexpr int kHighestSensorAddress = modbus::kHighestStation;
// A sensor's name and the topic prefix are parts of the MQTT topics; at these lengths every
// topic made of them (prefix/name/availability, the discovery topics) stays near 2 KiB, far
// inside the 65535 bytes MQTT allows whatever the other values are.
constexpr int kLongestSensorName = 1024;  // characters, each one byte (letters, digits, '-', '_')
constexpr int kLongestTopicPrefix = 1024; // bytes of UTF-8

// The keys of each table of a config; the reader refuses any other as unknown. The example
// config (packaging/examples/line1.toml) explains every one of them.
inline constexpr std::string_view kTopLevelKeys[] = {"line", "store", "sensor", "mqtt"};
inline constexpr std::string_view kLineKeys[] = {"port",       "baud",    "rs485_baud",
                                                 "timeout_ms", "retries", "offline_after"};
inline constexpr std::string_view kStoreKeys[] = {"path", "keep_days", "max_mb"};
inline constexpr std::string_view kSensorKeys[] = {"name", "address", "interval_ms"}; // [[sensor]]
inline constexpr std::string_view kMqttKeys[] = {
    "url",     "topic_prefix", "client_id", "username",       "password_file",
    "ca_file", "cert_file",    "key_file",  "home_assistant", "keepalive", "backlog_rate"};

struct LineConfig {
    QString port; // as --port takes it: a device path, a /dev/serial/by-id link, COMn, or a
                  // gateway (tcp://, rtu-over-tcp://), which has no baud
    int baud = 9600;
    // A gateway's serial side, which the gateway sets: known only when the config gives it, and
    // used only to estimate the line's load. 0: not given (and never on a serial port).
    int rs485Baud = 0;
    int timeoutMs = 300;
    int retries = 1;
    int offlineAfter = 3;
};

struct StoreConfig {
    QString path; // absolute; <state folder>/<config base name>.sqlite unless given
    int keepDays = 90;
    int maxMb = 500;
};

struct SensorConfig {
    QString name;
    int address = 0;
    qint64 intervalMs = 1000;
};

// Where the readings are published, when the config has an [mqtt] table. The url is kept only
// as its parts: scheme, host and port.
struct MqttConfig {
    bool tls = false;     // mqtts://
    QString host;         // a name, an IPv4 address, or an IPv6 address without its brackets
    int port = 1883;      // 1883 for mqtt://, 8883 for mqtts:// unless given
    QString topicPrefix;  // default qx7305t/<host name>/<config base name>
    QString clientId;     // default qx7305t-<host name>-<config base name>
    QString username;     // empty: no login name
    QString passwordFile; // absolute, empty when not given (the systemd credential may serve)
    QString caFile;       // absolute, empty: the system's CA bundle; mqtts only
    QString certFile;     // absolute, with keyFile: the client's certificate; mqtts only
    QString keyFile;
    bool homeAssistant = false;
    // The longest the session stays silent: a PINGREQ goes after that, and the broker drops a
    // client it has not heard from for one and a half times as long.
    int keepAliveSeconds = 30;
    // The most readings published a second, a backlog's pace: a stock broker queues 1000
    // messages for a subscriber that is away, so one paused for 3 s loses none at 250 a second.
    int backlogRate = 250;
};

constexpr int kLowestBacklogRate = 1;
constexpr int kHighestBacklogRate = 100000;

// libmosquitto refuses a keep-alive under 5 s; an hour is far beyond any broker's idle limit.
constexpr int kLowestKeepAliveSeconds = 5;
constexpr int kHighestKeepAliveSeconds = 3600;

// "mqtts://broker.example:8883", "mqtt://[::1]:1883": the broker as logs and --check name it.
QString brokerText(const MqttConfig &mqtt);

// A client id holds 1 to kLongestClientId letters, digits, '-' or '_': it also names the
// discovery ids, where nothing else is allowed. A default id longer than that keeps its start and
// ends in a short hash of the whole, so that two long ones stay apart.
constexpr int kLongestClientId = 64;
// Letters, digits, '-' or '_': what a sensor's name and a client id hold.
bool isNameCharacter(QChar c);
// Letters, digits, '-' and '_' kept, anything else '_', for a topic level or a discovery id made
// of a host or file name. Empty gives "localhost".
QString idPart(const QString &name);

struct MonitorConfig {
    LineConfig line;
    StoreConfig store;
    std::vector<SensorConfig> sensors;
    std::optional<MqttConfig> mqtt; // none: the readings are only stored
};

struct ConfigProblem {
    int line = 1; // 1-based, as editors count
    int column = 1;
    QString message;
};

struct ConfigLoad {
    std::optional<MonitorConfig> config; // set when there is no error
    QList<ConfigProblem> errors;         // in the order they appear in the file
};

// A relative store path (and a relative path in [mqtt]) is taken from the config file's folder, as
// a service's working folder is not the user's. hostName (the machine's, QSysInfo's) makes the
// default topic prefix and client id; empty is taken as "localhost".
ConfigLoad parseMonitorConfig(const QByteArray &text, const QString &configPath,
                              const QString &stateFolder, const QString &hostName = QString());

// "FILE:LINE:COLUMN: message", one line: control characters in the path or the message are
// shown escaped (monitor/ShownText.h).
QString problemText(const QString &configPath, const ConfigProblem &problem);

} // namespace monitor
