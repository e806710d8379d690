#pragma once
// The monitor's configuration: one RS-485 line, where its readings are kept, and the sensors on
// it. Read from TOML text; every fault found is reported with its line and column, so a user can
// fix the whole file in one go. Pure: no file is opened here, the caller hands in the text, the
// file's name and the state folder.
#include "config/ConfigKeys.h"
#include "config/MqttNames.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>
#include <optional>
#include <vector>

namespace config {

// The ranges a config accepts, as the other layers name them (ConfigKeys.h holds them all).
constexpr int kLowestIntervalMs = int(keyMin(Key::IntervalMs));
constexpr qint64 kHighestIntervalMs = keyMax(Key::IntervalMs);
constexpr int kLongestSensorName = int(keyMax(Key::Name));         // characters, each one byte
constexpr int kLongestTopicPrefix = int(keyMax(Key::TopicPrefix)); // bytes of UTF-8

struct LineConfig {
    QString port; // as --port takes it: a device path, a /dev/serial/by-id link, COMn, or a
                  // gateway (tcp://, rtu-over-tcp://), which has no baud
    int baud = int(keyDefault(Key::Baud));
    // A gateway's serial side, which the gateway sets: known only when the config gives it, and
    // used only to estimate the line's load. 0: not given (and never on a serial port).
    int rs485Baud = 0;
    int timeoutMs = int(keyDefault(Key::TimeoutMs));
    int retries = int(keyDefault(Key::Retries));
    int offlineAfter = int(keyDefault(Key::OfflineAfter));
};

struct StoreConfig {
    QString path; // absolute; <state folder>/<config base name>.sqlite unless given
    int keepDays = int(keyDefault(Key::KeepDays));
    int maxMb = int(keyDefault(Key::MaxMb));
};

struct SensorConfig {
    QString name;
    int address = 0;
    qint64 intervalMs = keyDefault(Key::IntervalMs);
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
    bool homeAssistant = keyDefault(Key::HomeAssistant) != 0;
    // The longest the session stays silent: a PINGREQ goes after that, and the broker drops a
    // client it has not heard from for one and a half times as long.
    int keepAliveSeconds = int(keyDefault(Key::KeepAlive));
    // The most readings published a second, a backlog's pace: a stock broker queues 1000
    // messages for a subscriber that is away, so one paused for 3 s loses none at 250 a second.
    int backlogRate = int(keyDefault(Key::BacklogRate));
};

// "mqtts://broker.example:8883", "mqtt://[::1]:1883": the broker as logs and --check name it.
QString brokerText(const MqttConfig &mqtt);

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

} // namespace config
