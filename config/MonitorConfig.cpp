/*
 * Turns a config's TOML text into a MonitorConfig or a list of problems. parseMonitorConfig walks
 * the top-level keys and hands each known table to its reader, and every reader reports through
 * the one TomlReader and keeps going, so all faults in the file are gathered in a single pass.
 * Checks that span keys (a missing table, a gateway's baud, a cert_file without a key_file) run
 * once a table's keys are all read, and a key already reported as bad is not reported again as
 * missing. Defaults are filled in and relative paths made absolute only when no error was found.
 */
#include "config/MonitorConfig.h"

#include "config/BrokerUrl.h"
#include "config/HttpListen.h"
#include "config/TomlReader.h"

#include "line/LineAddress.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <algorithm>

namespace config {

namespace {

// Reads [line] into line; hasPort is set only when the port parsed as an address. The baud and
// rs485_baud nodes are only remembered in the loop, because whether they are allowed depends on
// the port, which may be read after them.
void readLine(TomlReader &r, const toml::table &t, LineConfig *line, bool *hasPort) {
    const toml::node *baudNode = nullptr;
    const toml::node *rs485BaudNode = nullptr;
    bool timeoutGiven = false;
    for (auto &&[key, node] : t) {
        const KeyRow *row = r.row(key, keyRow(Key::Line).key);
        if (!row)
            continue;
        switch (row->id) {
        case Key::Port:
            if (r.string(node, *row, &line->port)) {
                // Parsed before the empty check, but its error is shown only for a non-empty port;
                // an empty one gets its own message.
                const ::line::ParsedAddress parsed = ::line::parseAddress(line->port);
                if (line->port.isEmpty())
                    r.fail(node.source(),
                           QStringLiteral("%1 must name a serial port").arg(keyName(Key::Port)));
                else if (!parsed.address)
                    r.fail(node.source(),
                           QStringLiteral("%1 %2").arg(keyName(Key::Port), parsed.error));
                else
                    *hasPort = true;
            }
            break;
        case Key::Baud:
            baudNode = &node;
            r.rate(node, *row, &line->baud);
            break;
        case Key::Rs485Baud:
            rs485BaudNode = &node;
            r.rate(node, *row, &line->rs485Baud);
            break;
        case Key::TimeoutMs:
            timeoutGiven = true;
            r.number(node, *row, &line->timeoutMs);
            break;
        case Key::Retries:
            r.number(node, *row, &line->retries);
            break;
        case Key::OfflineAfter:
            r.number(node, *row, &line->offlineAfter);
            break;
        default:
            break;
        }
    }
    // A gateway sets its own serial rate, and needs longer than a port for a reply.
    const QString baud = keyName(Key::Baud);
    const QString rs485Baud = keyName(Key::Rs485Baud);
    if (::line::looksLikeGateway(line->port)) {
        if (baudNode)
            r.fail(baudNode->source(),
                   QStringLiteral("%1 with a gateway port: %2 (%3 may name it, for the estimate "
                                  "of the line's load)")
                       .arg(baud, ::line::baudOnGatewayText(), rs485Baud));
        // Replaced only when the key was absent, so a timeout_ms the user gives still holds on a
        // gateway.
        if (!timeoutGiven)
            line->timeoutMs = ::line::kGatewayTimeoutMs;
    } else if (rs485BaudNode && *hasPort) {
        // On a serial port rs485_baud is refused only once the port itself was accepted, so a port
        // that failed to parse does not draw a second message about a key that depends on it.
        r.fail(rs485BaudNode->source(), QStringLiteral("%1 is the serial side of a gateway port; "
                                                       "a serial port's rate is %2")
                                            .arg(rs485Baud, baud));
    }
}

// Reads [store]. The path is kept as written here and made absolute in parseMonitorConfig. No node
// is kept for it, as no later check needs its position.
void readStore(TomlReader &r, const toml::table &t, StoreConfig *store) {
    for (auto &&[key, node] : t) {
        const KeyRow *row = r.row(key, keyRow(Key::Store).key);
        if (!row)
            continue;
        switch (row->id) {
        case Key::StorePath:
            r.path(node, *row, &store->path, nullptr);
            break;
        case Key::KeepDays:
            r.number(node, *row, &store->keepDays);
            break;
        case Key::MaxMb:
            r.number(node, *row, &store->maxMb);
            break;
        default:
            break;
        }
    }
}

// Names and addresses are unique on a line; a repeat is reported with the line of the first use.
struct SensorsSeen {
    QHash<QString, int> names;
    // Modbus address to the file line of its first accepted use.
    QHash<int, int> addresses;
};

// True when the name is sound and not used before.
bool readSensorName(TomlReader &r, const toml::node &value, const KeyRow &row, SensorsSeen *seen,
                    QString *name) {
    if (!r.string(value, row, name))
        return false;
    const QString key = keyName(Key::Name);
    if (name->size() > kLongestSensorName) {
        // Not repeated: it is too long for a message.
        r.fail(value.source(),
               QStringLiteral("%1 must be at most %2 characters (it is part of "
                              "MQTT topics), not %3")
                   .arg(key, QString::number(kLongestSensorName), QString::number(name->size())));
        return false;
    }
    // An empty name fails here, and every character must pass isNameCharacter, so 'tank 1' is
    // refused for its space.
    if (name->isEmpty() || !std::all_of(name->begin(), name->end(), isNameCharacter)) {
        r.fail(
            value.source(),
            QStringLiteral("%1 '%2' may hold only letters, digits, '-' and '_'").arg(key, *name));
        return false;
    }
    if (const auto it = seen->names.constFind(*name); it != seen->names.constEnd()) {
        r.fail(value.source(), QStringLiteral("%1 '%2' is already used on line %3")
                                   .arg(key, *name, QString::number(*it)));
        return false;
    }
    // Recorded only after every check passed, so a refused name is never cited as an earlier use.
    seen->names.insert(*name, int(value.source().begin.line));
    return true;
}

bool readSensorAddress(TomlReader &r, const toml::node &value, const KeyRow &row, SensorsSeen *seen,
                       int *address) {
    // A value left at 0 counts as not read: no duplicate check, nothing recorded, and the caller
    // treats the sensor as unaddressed.
    int read = 0;
    r.number(value, row, &read);
    if (read == 0)
        return false;
    if (const auto it = seen->addresses.constFind(read); it != seen->addresses.constEnd()) {
        r.fail(value.source(),
               QStringLiteral("%1 %2 is already used on line %3")
                   .arg(keyName(Key::Address), QString::number(read), QString::number(*it)));
        return false;
    }
    seen->addresses.insert(read, int(value.source().begin.line));
    *address = read;
    return true;
}

// Reads the [[sensors]] array. One SensorsSeen spans all its tables, so names and addresses are
// unique across the whole line, not per table.
void readSensors(TomlReader &r, const toml::node &node, std::vector<SensorConfig> *sensors) {
    const std::string_view table = keyRow(Key::Sensors).key;
    const QString header = tableHeader(table);
    const auto *array = node.as_array();
    // Anything but an array of tables is a single error and nothing is read from it.
    if (!array || !array->is_array_of_tables()) {
        r.fail(node.source(),
               QStringLiteral("%1 must be a list of %2 tables").arg(tomlText(table), header));
        return;
    }
    SensorsSeen seen;
    for (const toml::node &element : *array) {
        // The dereference holds because is_array_of_tables was checked above.
        const toml::table &t = *element.as_table();
        SensorConfig sensor;
        // named and addressed say the key was read soundly; a key present but bad was reported
        // where it stands, so the check below adds 'has no' only when the key is absent.
        bool named = false;
        bool addressed = false;
        for (auto &&[key, value] : t) {
            const KeyRow *row = r.row(key, table);
            if (!row)
                continue;
            switch (row->id) {
            case Key::Name:
                named = readSensorName(r, value, *row, &seen, &sensor.name);
                break;
            case Key::Address:
                addressed = readSensorAddress(r, value, *row, &seen, &sensor.address);
                break;
            case Key::IntervalMs:
                r.number(value, *row, &sensor.intervalMs);
                break;
            default:
                break;
            }
        }
        // A missing key is reported at its table's header.
        for (const Key needed : {Key::Name, Key::Address})
            if (!(needed == Key::Name ? named : addressed) && !t.contains(keyRow(needed).key))
                r.fail(t.source(), QStringLiteral("%1 has no %2").arg(header, keyName(needed)));
        // Kept even when faulty; any reported fault leaves load.config unset, so such a sensor
        // never leaves this file.
        sensors->push_back(sensor);
    }
}

// The paths in [mqtt] as given; made absolute from the config's folder once all is read.
struct MqttRead {
    MqttConfig mqtt;
    bool hasUrl = false;
    // hasPrefix and hasClientId keep finishedMqtt from replacing a value the user gave with its
    // default.
    bool hasPrefix = false;
    bool hasClientId = false;
    // The path keys' nodes, kept for their positions: readMqtt's checks between keys report at the
    // key that needs another.
    const toml::node *passwordNode = nullptr;
    const toml::node *caNode = nullptr;
    const toml::node *certNode = nullptr;
    const toml::node *keyNode = nullptr;
};

// Reads one [mqtt] key into m. A failed r.string returns at once, leaving the key's flag unset.
void readMqttKey(TomlReader &r, const KeyRow &row, const toml::node &node, MqttRead *m) {
    const QString key = tomlText(row.key);
    switch (row.id) {
    case Key::Url: {
        QString url;
        if (!r.string(node, row, &url))
            return;
        QString why;
        // The url fills tls, host and port together, so a bad url leaves their defaults and does
        // not set hasUrl.
        if (const auto b = parseBrokerUrl(url, &why)) {
            m->mqtt.tls = b->tls;
            m->mqtt.host = b->host;
            m->mqtt.port = b->port;
            m->hasUrl = true;
        } else {
            r.fail(node.source(), why);
        }
        return;
    }
    case Key::TopicPrefix:
        if (!r.string(node, row, &m->mqtt.topicPrefix))
            return;
        if (const auto fault = topicPrefixFault(m->mqtt.topicPrefix))
            r.fail(node.source(), *fault);
        else
            m->hasPrefix = true;
        return;
    case Key::ClientId:
        if (!r.string(node, row, &m->mqtt.clientId))
            return;
        if (!isClientId(m->mqtt.clientId))
            r.fail(node.source(),
                   QStringLiteral("%1 must be %2 to %3 letters, digits, '-' or '_'")
                       .arg(key, QString::number(row.range->min), QString::number(row.range->max)));
        else
            m->hasClientId = true;
        return;
    case Key::Username:
        if (!r.string(node, row, &m->mqtt.username))
            return;
        // Checked in this order: empty, forbidden characters, then size in UTF-8 bytes, as MQTT's
        // length prefix counts bytes: 'é' counts 2.
        if (m->mqtt.username.isEmpty())
            r.fail(node.source(), QStringLiteral("%1 must not be empty").arg(key));
        else if (const auto fault = mqttTextFault(m->mqtt.username))
            r.fail(node.source(), QStringLiteral("%1 must not hold %2").arg(key, *fault));
        else if (m->mqtt.username.toUtf8().size() > kLongestMqttString)
            r.fail(node.source(), QStringLiteral("%1 must be at most %2 bytes of UTF-8 (MQTT's "
                                                 "longest string)")
                                      .arg(key, QString::number(kLongestMqttString)));
        return;
    case Key::PasswordFile:
        // Path keys pass their node out so readMqtt can place later faults between keys at them.
        return r.path(node, row, &m->mqtt.passwordFile, &m->passwordNode);
    case Key::CaFile:
        return r.path(node, row, &m->mqtt.caFile, &m->caNode);
    case Key::CertFile:
        return r.path(node, row, &m->mqtt.certFile, &m->certNode);
    case Key::KeyFile:
        return r.path(node, row, &m->mqtt.keyFile, &m->keyNode);
    case Key::KeepAlive:
        return r.number(node, row, &m->mqtt.keepAliveSeconds);
    case Key::BacklogRate:
        return r.number(node, row, &m->mqtt.backlogRate);
    case Key::HomeAssistant:
        // Only a TOML boolean is taken; 1 or "true" is refused.
        if (const auto *b = node.as_boolean())
            m->mqtt.homeAssistant = b->get();
        else
            r.fail(node.source(), QStringLiteral("%1 must be true or false").arg(key));
        return;
    default:
        return;
    }
}

// Reads [mqtt] into m, then applies the rules between keys once every key is seen, as they may
// come in any order.
void readMqtt(TomlReader &r, const toml::table &t, MqttRead *m) {
    const std::string_view table = keyRow(Key::Mqtt).key;
    for (auto &&[key, node] : t) {
        // The config is readable by all; the password is kept in a file of its own. Not a key
        // the config takes, so refused with a message of its own rather than as unknown.
        if (key.str() == "password") {
            r.fail(key.source(), QStringLiteral("a password is not taken from the config: put it "
                                                "in a file named by %1 (or the systemd "
                                                "credential mqtt-password)")
                                     .arg(keyName(Key::PasswordFile)));
            // Skips r.row, so the key is not also handled as an unknown key.
            continue;
        }
        if (const KeyRow *row = r.row(key, table))
            readMqttKey(r, *row, node, m);
    }
    const auto given = [&t](Key id) { return t.contains(keyRow(id).key); };
    // A missing url is reported only when the key is absent; a url given but bad already has its
    // own message.
    if (!m->hasUrl && !given(Key::Url))
        r.fail(t.source(),
               QStringLiteral("%1 has no %2").arg(tableHeader(table), keyName(Key::Url)));
    if (m->hasUrl && !m->mqtt.tls) {
        for (const auto &[node, id] :
             {std::pair{m->caNode, Key::CaFile}, std::pair{m->certNode, Key::CertFile},
              std::pair{m->keyNode, Key::KeyFile}})
            if (node)
                r.fail(
                    node->source(),
                    QStringLiteral("%1 needs an mqtts:// %2").arg(keyName(id), keyName(Key::Url)));
    }
    const auto needs = [&r](const toml::node *node, Key id, Key other) {
        r.fail(node->source(), QStringLiteral("%1 needs %2").arg(keyName(id), keyName(other)));
    };
    // given() keeps a partner that is present but faulty from also being called missing: cert_file
    // beside a bad key_file gets only key_file's own fault.
    if (m->certNode && !m->keyNode && !given(Key::KeyFile))
        needs(m->certNode, Key::CertFile, Key::KeyFile);
    if (m->keyNode && !m->certNode && !given(Key::CertFile))
        needs(m->keyNode, Key::KeyFile, Key::CertFile);
    // MQTT sends a password only with a user name.
    if (m->passwordNode && m->mqtt.username.isEmpty() && !given(Key::Username))
        needs(m->passwordNode, Key::PasswordFile, Key::Username);
}

// [http] listen; the table without it serves nothing.
void readHttp(TomlReader &r, const toml::table &t, std::optional<HttpConfig> *http) {
    // Only listen is read; other keys still pass through r.row.
    for (auto &&[key, node] : t) {
        const KeyRow *row = r.row(key, keyRow(Key::Http).key);
        if (!row || row->id != Key::Listen)
            continue;
        QString listen, error;
        if (!r.string(node, *row, &listen))
            continue;
        // A listen that fails to parse leaves http unset, and its error keeps the config from
        // being returned.
        if (auto parsed = parseListen(listen, &error))
            *http = parsed;
        else
            r.fail(node.source(), QStringLiteral("%1 %2").arg(keyName(Key::Listen), error));
    }
}

// The defaults that come from the config's and the host's names, and the paths made absolute.
MqttConfig finishedMqtt(const MqttRead &read, const QString &configPath, const QString &hostName) {
    MqttConfig m = read.mqtt;
    // Example: /etc/qx/boiler room.toml on an empty host name gives base boiler_room and host
    // localhost, so the default prefix qx7305t/localhost/boiler_room.
    const QString base = idPart(QFileInfo(configPath).completeBaseName());
    const QString host = idPart(hostName);
    if (!read.hasPrefix)
        m.topicPrefix = QStringLiteral("qx7305t/%1/%2").arg(host, base);
    if (!read.hasClientId)
        m.clientId = defaultClientId(host, base);
    const QString folder = QFileInfo(configPath).absolutePath();
    // Relative paths resolve from the config's folder and cleanPath drops . and ..:
    // ../certs/ca.pem beside /etc/qx/a.toml becomes /etc/certs/ca.pem. An empty path stays empty,
    // meaning not given.
    for (QString *path : {&m.passwordFile, &m.caFile, &m.certFile, &m.keyFile})
        if (!path->isEmpty())
            *path = QDir::cleanPath(QDir(folder).absoluteFilePath(*path));
    return m;
}

} // namespace

// The config's path is handed to the TOML library as the source name. A syntax error ends the
// parse with that single problem, as there is no table to walk.
ConfigLoad parseMonitorConfig(const QByteArray &textIn, const QString &configPath,
                              const QString &stateFolderPath, const QString &hostName) {
    ConfigLoad load;
    const std::string path = configPath.toStdString();
    toml::parse_result parsed =
        toml::parse(std::string_view(textIn.constData(), std::size_t(textIn.size())), path);
    TomlReader r;
    if (!parsed) {
        const toml::parse_error &e = parsed.error();
        r.fail(e.source(), tomlText(e.description()));
        load.errors = r.errors;
        return load;
    }
    const toml::table &root = parsed.table();
    MonitorConfig config;
    bool hasPort = false;
    const toml::table *lineTable = nullptr;
    bool hasSensors = false;
    // Set only when an [mqtt] table is present; without one config.mqtt stays empty and readings
    // are only stored.
    std::optional<MqttRead> mqtt;
    for (auto &&[key, node] : root) {
        // Top-level keys are looked up under the empty table name.
        const KeyRow *row = r.row(key, "");
        if (!row)
            continue;
        switch (row->id) {
        case Key::Line:
            if ((lineTable = r.table(node, *row)))
                readLine(r, *lineTable, &config.line, &hasPort);
            break;
        case Key::Store:
            if (const toml::table *t = r.table(node, *row))
                readStore(r, *t, &config.store);
            break;
        case Key::Sensors:
            readSensors(r, node, &config.sensors);
            // Set even when readSensors refused the value, so its own message is not joined by 'no
            // [[sensors]]'.
            hasSensors = true;
            break;
        case Key::Mqtt:
            if (const toml::table *t = r.table(node, *row))
                readMqtt(r, *t, &mqtt.emplace());
            break;
        case Key::Http:
            if (const toml::table *t = r.table(node, *row))
                readHttp(r, *t, &config.http);
            break;
        default:
            break;
        }
    }
    const QString lineHeader = tableHeader(keyRow(Key::Line).key);
    // A file with no line key at all gets a message with an empty source region; a [line] without
    // a port key gets one at the table's header; a port given but bad was already reported. A line
    // key that is not a table leaves lineTable null with the key present, so only r.table's
    // outcome stands.
    if (!lineTable && !root.contains(keyRow(Key::Line).key))
        r.fail({},
               QStringLiteral("no %1 table: the %2 is needed").arg(lineHeader, keyName(Key::Port)));
    else if (lineTable && !hasPort && !lineTable->contains(keyRow(Key::Port).key))
        r.fail(lineTable->source(),
               QStringLiteral("%1 has no %2").arg(lineHeader, keyName(Key::Port)));
    if (!hasSensors)
        r.fail({}, QStringLiteral("no %1: the line has nothing to poll")
                       .arg(tableHeader(keyRow(Key::Sensors).key)));

    // Stable, so faults at the same place keep the order found: one at 12:5 and one at 3:1 are
    // listed 3:1 first.
    if (!r.errors.isEmpty()) {
        // The library keeps keys sorted; the user reads the file top down.
        std::stable_sort(r.errors.begin(), r.errors.end(),
                         [](const ConfigProblem &a, const ConfigProblem &b) {
                             return a.line != b.line ? a.line < b.line : a.column < b.column;
                         });
        load.errors = r.errors;
        return load;
    }
    const QString folder = QFileInfo(configPath).absolutePath();
    // Example: /etc/qx/boiler.toml with state folder /var/lib/qx and no path gives
    // /var/lib/qx/boiler.sqlite; a path data/b.sqlite gives /etc/qx/data/b.sqlite.
    if (config.store.path.isEmpty())
        config.store.path =
            QDir(stateFolderPath)
                .filePath(QFileInfo(configPath).completeBaseName() + QStringLiteral(".sqlite"));
    else
        config.store.path = QDir::cleanPath(QDir(folder).absoluteFilePath(config.store.path));
    // Filled in only after the error check, so defaults and absolute paths are made from a file
    // that read cleanly.
    if (mqtt)
        config.mqtt = finishedMqtt(*mqtt, configPath, hostName);
    load.config = config;
    return load;
}

QString brokerText(const MqttConfig &mqtt) {
    const QString host =
        mqtt.host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(mqtt.host) : mqtt.host;
    return QStringLiteral("%1://%2:%3")
        .arg(mqtt.tls ? QStringLiteral("mqtts") : QStringLiteral("mqtt"), host,
             QString::number(mqtt.port));
}

} // namespace config
