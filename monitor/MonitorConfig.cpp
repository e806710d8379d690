/*
 * Reads the monitor's TOML config into a MonitorConfig, collecting every problem with its line and
 * column instead of stopping at the first. parseMonitorConfig walks the top-level keys and hands
 * each table to its reader (readLine, readStore, readSensors, readMqtt), all reporting through one
 * Reader, with each key checked against its allowed list before its value is read. Checks that
 * join several keys run after a table's loop, pointing at nodes kept during it. Only when no error
 * was found are defaults filled in and relative paths resolved against the config's folder.
 */
#include "monitor/MonitorConfig.h"

#include "monitor/BrokerUrl.h"

#include "line/BaudRates.h"
#include "line/LineAddress.h"
#include "master/SensorMaster.h"
#include "monitor/ShownText.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QStringList>
#include <algorithm>
#include <string_view>

// Header-only, with errors returned rather than thrown: the library's own build may differ in
// both, and this file is its only user.
#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

namespace monitor {

namespace {

// The size is passed with the data, so the view need not end in a NUL.
QString text(std::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// Collects the problems of one parse; every helper reports through fail and goes on, so one run
// lists them all.
class Reader {
public:
    // In the order found; parseMonitorConfig sorts them by place before returning.
    QList<ConfigProblem> errors;

    void fail(const toml::source_region &where, const QString &message) {
        // A value-initialised region, as passed for a missing table, has line and column 0; the
        // clamp puts such problems at 1:1, the top of the sorted list.
        errors.append({int(std::max<quint32>(1, where.begin.line)),
                       int(std::max<quint32>(1, where.begin.column)), message});
    }

    // A whole number in [min, max]; wrong types and out-of-range values are reported at the value.
    template <typename T>
    void number(const toml::node &node, const QString &key, qint64 min, qint64 max, T *out) {
        // as_integer is null for every other TOML type, floats included, so 3.0 is reported as not
        // a whole number.
        const auto *value = node.as_integer();
        if (!value) {
            fail(node.source(), QStringLiteral("%1 must be a whole number").arg(key));
            return;
        }
        const qint64 v = value->get();
        // The range is tested in 64 bits before the cast to T, so a value too big for the field is
        // refused, not wrapped.
        if (v < min || v > max) {
            fail(node.source(), QStringLiteral("%1 must be from %2 to %3, not %4")
                                    .arg(key)
                                    .arg(min)
                                    .arg(max)
                                    .arg(v));
            // On either failure *out keeps what it held; readSensors relies on this to see a
            // refused address as 0.
            return;
        }
        *out = T(v);
    }

    // The result lets callers skip their further checks after a type error already reported.
    bool string(const toml::node &node, const QString &key, QString *out) {
        const auto *value = node.as_string();
        if (!value) {
            fail(node.source(), QStringLiteral("%1 must be a string in quotes").arg(key));
            return false;
        }
        *out = text(value->get());
        return true;
    }

    // Null after reporting when the node is not a table; callers test the result before reading
    // through it.
    const toml::table *table(const toml::node &node, const QString &key) {
        const auto *t = node.as_table();
        if (!t)
            fail(node.source(), QStringLiteral("%1 must be a table: [%1]").arg(key));
        return t;
    }

    void unknown(const toml::key &key, const QString &where) {
        fail(key.source(), QStringLiteral("unknown key '%1'%2").arg(text(key.str()), where));
    }

    // True when key is one of keys, else false with the key reported as unknown.
    template <std::size_t N>
    bool known(const toml::key &key, const std::string_view (&keys)[N], const QString &where) {
        // The list is only a gate: a listed key still needs a branch in its reader, or it falls to
        // that reader's final unknown report.
        if (std::find(std::begin(keys), std::end(keys), key.str()) != std::end(keys))
            return true;
        unknown(key, where);
        return false;
    }
};

// Caps the integer before it is narrowed to int for the rate lookup, so a huge TOML integer cannot
// wrap into a supported rate.
constexpr qint64 kHighestRate = 1 << 30;

QString ratesText() {
    return ::line::supportedRatesText();
}

// The rules joining port, baud, rs485_baud and timeout_ms run after the loop, once every key of
// the table has been seen.
void readLine(Reader &r, const toml::table &t, LineConfig *line, bool *hasPort) {
    const toml::node *baudNode = nullptr;
    const toml::node *rs485BaudNode = nullptr;
    bool timeoutGiven = false;
    // Refused when not an integer, negative, above kHighestRate or not a supported rate; *out then
    // stays unchanged.
    const auto rate = [&r](const toml::node &node, const QString &key, int *out) {
        const auto *value = node.as_integer();
        if (!value || value->get() < 0 || value->get() > kHighestRate ||
            !::line::isSupportedBaudRate(int(value->get())))
            r.fail(node.source(), QStringLiteral("%1 must be one of %2").arg(key, ratesText()));
        else
            *out = int(value->get());
    };
    for (auto &&[key, node] : t) {
        if (!r.known(key, kLineKeys, QStringLiteral(" in [line]")))
            continue;
        const std::string_view k = key.str();
        if (k == "port") {
            if (r.string(node, QStringLiteral("port"), &line->port)) {
                // An empty port gets its own message rather than the parser's error; *hasPort is
                // set only for a port that parsed.
                const ::line::ParsedAddress parsed = ::line::parseAddress(line->port);
                if (line->port.isEmpty())
                    r.fail(node.source(), QStringLiteral("port must name a serial port"));
                else if (!parsed.address)
                    r.fail(node.source(), QStringLiteral("port %1").arg(parsed.error));
                else
                    *hasPort = true;
            }
        } else if (k == "baud") {
            // Kept so that a gateway port, known only after the loop, can be reported at the baud
            // key.
            baudNode = &node;
            rate(node, QStringLiteral("baud"), &line->baud);
        } else if (k == "rs485_baud") {
            rs485BaudNode = &node;
            rate(node, QStringLiteral("rs485_baud"), &line->rs485Baud);
        } else if (k == "timeout_ms") {
            // Set even when the value is refused, so the gateway default below never replaces a
            // timeout that was written.
            timeoutGiven = true;
            r.number(node, QStringLiteral("timeout_ms"), master::kLowestTimeoutMs,
                     master::kHighestTimeoutMs, &line->timeoutMs);
        } else if (k == "retries") {
            r.number(node, QStringLiteral("retries"), 0, master::kHighestRetries, &line->retries);
        } else if (k == "offline_after") {
            r.number(node, QStringLiteral("offline_after"), 1, kHighestOfflineAfter,
                     &line->offlineAfter);
        } else {
            r.unknown(key, QStringLiteral(" in [line]"));
        }
    }
    // A gateway sets its own serial rate, and needs longer than a port for a reply.
    if (::line::looksLikeGateway(line->port)) {
        // The gateway test reads whatever text the port key held, even a refused one.
        if (baudNode)
            r.fail(baudNode->source(),
                   QStringLiteral("baud with a gateway port: %1 (rs485_baud may name it, for "
                                  "the estimate of the line's load)")
                       .arg(::line::baudOnGatewayText()));
        // The gateway default only replaces the port default when timeout_ms was absent
        // altogether.
        if (!timeoutGiven)
            line->timeoutMs = ::line::kGatewayTimeoutMs;
    } else if (rs485BaudNode && *hasPort) {
        // Refused only beside a port that parsed; with a missing or refused port only the port's
        // own problem is reported.
        r.fail(rs485BaudNode->source(), QStringLiteral("rs485_baud is the serial side of a gateway "
                                                       "port; a serial port's rate is baud"));
    }
}

// path is kept as written; it is made absolute against the config's folder only after the whole
// file passed.
void readStore(Reader &r, const toml::table &t, StoreConfig *store) {
    for (auto &&[key, node] : t) {
        if (!r.known(key, kStoreKeys, QStringLiteral(" in [store]")))
            continue;
        const std::string_view k = key.str();
        if (k == "path") {
            QString path;
            if (r.string(node, QStringLiteral("path"), &path)) {
                if (path.isEmpty())
                    r.fail(node.source(), QStringLiteral("path must name a file"));
                else
                    store->path = path;
            }
        } else if (k == "keep_days") {
            r.number(node, QStringLiteral("keep_days"), 1, kHighestKeepDays, &store->keepDays);
        } else if (k == "max_mb") {
            r.number(node, QStringLiteral("max_mb"), 1, kHighestMaxMb, &store->maxMb);
        } else {
            r.unknown(key, QStringLiteral(" in [store]"));
        }
    }
}

// One SensorConfig is pushed per table even when some of its keys were refused, as any refusal
// keeps the config from being returned.
void readSensors(Reader &r, const toml::node &node, std::vector<SensorConfig> *sensors) {
    const auto *array = node.as_array();
    if (!array || !array->is_array_of_tables()) {
        r.fail(node.source(), QStringLiteral("sensor must be a list of [[sensor]] tables"));
        return;
    }
    // Both maps span all tables, so a name or address repeated in a later [[sensor]] is reported
    // at the repeat with the line of the first.
    QHash<QString, int> names; // name -> line of its first use
    QHash<int, int> addresses; // address -> line of its first use
    for (const toml::node &element : *array) {
        // is_array_of_tables above guarantees each element is a table, so the dereference holds.
        const toml::table &t = *element.as_table();
        SensorConfig sensor;
        bool named = false;
        bool addressed = false;
        for (auto &&[key, value] : t) {
            if (!r.known(key, kSensorKeys, QStringLiteral(" in [[sensor]]")))
                continue;
            const std::string_view k = key.str();
            if (k == "name") {
                if (!r.string(value, QStringLiteral("name"), &sensor.name))
                    continue;
                // Length is tested before the characters, so an overlong name gets one message;
                // size counts UTF-16 units.
                if (sensor.name.size() > kLongestSensorName) {
                    // Not repeated: it is too long for a message.
                    r.fail(value.source(), QStringLiteral("name must be at most %1 characters "
                                                          "(it is part of MQTT topics), not %2")
                                               .arg(QString::number(kLongestSensorName),
                                                    QString::number(sensor.name.size())));
                    continue;
                }
                if (sensor.name.isEmpty() ||
                    !std::all_of(sensor.name.begin(), sensor.name.end(), isNameCharacter)) {
                    r.fail(value.source(),
                           QStringLiteral("name '%1' may hold only letters, digits, '-' and '_'")
                               .arg(sensor.name));
                    continue;
                }
                // Taken before the duplicate test but stored only for a new name, so the map keeps
                // the line of the first use.
                const int line = int(value.source().begin.line);
                if (const auto it = names.constFind(sensor.name); it != names.constEnd()) {
                    r.fail(value.source(), QStringLiteral("name '%1' is already used on line %2")
                                               .arg(sensor.name, QString::number(*it)));
                    continue;
                }
                names.insert(sensor.name, line);
                named = true;
            } else if (k == "address") {
                // number leaves address at 0 when it refused the value, and a 0 is neither stored
                // nor checked for duplicates.
                int address = 0;
                r.number(value, QStringLiteral("address"), kLowestSensorAddress,
                         kHighestSensorAddress, &address);
                if (address == 0)
                    continue;
                if (const auto it = addresses.constFind(address); it != addresses.constEnd()) {
                    r.fail(value.source(), QStringLiteral("address %1 is already used on line %2")
                                               .arg(address)
                                               .arg(*it));
                    continue;
                }
                addresses.insert(address, int(value.source().begin.line));
                sensor.address = address;
                addressed = true;
            } else if (k == "interval_ms") {
                r.number(value, QStringLiteral("interval_ms"), kLowestIntervalMs,
                         kHighestIntervalMs, &sensor.intervalMs);
            } else {
                r.unknown(key, QStringLiteral(" in [[sensor]]"));
            }
        }
        // A missing key is reported at its table's header.
        if (!named && !t.contains("name"))
            r.fail(t.source(), QStringLiteral("[[sensor]] has no name"));
        // contains keeps a key that was present but refused from also being reported as missing;
        // only a table without the key gets this.
        if (!addressed && !t.contains("address"))
            r.fail(t.source(), QStringLiteral("[[sensor]] has no address"));
        sensors->push_back(sensor);
    }
}

// What MQTT's UTF-8 strings (a topic, a user name) must not hold, and a broker refuses: NUL and
// the other control characters (C0, DEL, C1), and the non-characters. The TOML reader has already
// refused invalid UTF-8 and lone surrogates. nullopt when there is none, else what was found.
std::optional<QString> mqttTextFault(const QString &text) {
    // toUcs4 joins surrogate pairs, so code points above U+FFFF are tested whole.
    for (const char32_t u : text.toUcs4()) {
        const auto code = [u] {
            return QStringLiteral("U+%1").arg(uint(u), 4, 16, QLatin1Char('0')).toUpper();
        };
        // C0 is below U+0020; DEL and C1 are U+007F to U+009F.
        if (u < 0x20 || (u >= 0x7f && u <= 0x9f))
            return QStringLiteral("a control character (%1)").arg(code());
        // U+FDD0 to U+FDEF, and the last two code points of every plane: U+FFFE and U+FFFF,
        // U+1FFFE and U+1FFFF, and so on.
        if ((u >= 0xfdd0 && u <= 0xfdef) || (u & 0xfffe) == 0xfffe)
            return QStringLiteral("a non-character (%1)").arg(code());
    }
    return std::nullopt;
}

// A topic prefix: levels joined by '/', none empty, no wildcard, not a broker's own "$" topic.
std::optional<QString> topicPrefixFault(const QString &prefix) {
    if (prefix.isEmpty())
        return QStringLiteral("topic_prefix must not be empty");
    // Tested in this order, so a prefix with several faults gets only the first one's message.
    if (prefix.contains(QLatin1Char('#')) || prefix.contains(QLatin1Char('+')))
        return QStringLiteral("topic_prefix must not hold the wildcards '#' or '+'");
    if (prefix.startsWith(QLatin1Char('/')) || prefix.endsWith(QLatin1Char('/')) ||
        prefix.contains(QStringLiteral("//")))
        return QStringLiteral("topic_prefix must not start or end with '/' or have an empty "
                              "level ('//')");
    if (prefix.startsWith(QLatin1Char('$')))
        return QStringLiteral("topic_prefix must not start with '$' (the broker's own topics)");
    if (const auto fault = mqttTextFault(prefix))
        return QStringLiteral("topic_prefix must not hold %1").arg(*fault);
    // The limit is in UTF-8 bytes: each character outside ASCII counts two to four.
    if (prefix.toUtf8().size() > kLongestTopicPrefix)
        return QStringLiteral("topic_prefix must be at most %1 bytes of UTF-8")
            .arg(kLongestTopicPrefix);
    return std::nullopt;
}

// size counts UTF-16 units, which equal characters here because every accepted character is ASCII.
bool isClientId(const QString &id) {
    return !id.isEmpty() && id.size() <= kLongestClientId &&
           std::all_of(id.begin(), id.end(), isNameCharacter);
}

// The paths in [mqtt] as given; made absolute from the config's folder once all is read.
struct MqttRead {
    MqttConfig mqtt;
    // The has flags mean a key was read and accepted; a refused key leaves them false and is told
    // from a missing one by the table's contains.
    bool hasUrl = false;
    bool hasPrefix = false;
    bool hasClientId = false;
    // Nodes of accepted file keys, so problems found after the loop are reported at the key.
    const toml::node *passwordNode = nullptr;
    const toml::node *caNode = nullptr;
    const toml::node *certNode = nullptr;
    const toml::node *keyNode = nullptr;
};

void readMqtt(Reader &r, const toml::table &t, MqttRead *m) {
    // An empty file name is refused; an accepted one records its node for the checks after the
    // loop.
    const auto path = [&r](const toml::node &node, const QString &key, QString *out,
                           const toml::node **where) {
        if (!r.string(node, key, out))
            return;
        if (out->isEmpty())
            r.fail(node.source(), QStringLiteral("%1 must name a file").arg(key));
        else
            *where = &node;
    };
    for (auto &&[key, node] : t) {
        const std::string_view k = key.str();
        // A password is refused below with a message of its own.
        if (k != "password" && !r.known(key, kMqttKeys, QStringLiteral(" in [mqtt]")))
            continue;
        if (k == "url") {
            QString url;
            if (!r.string(node, QStringLiteral("url"), &url))
                continue;
            QString why;
            // tls, host and port change only when the url parsed; a refused url leaves them and
            // hasUrl untouched.
            if (const auto b = parseBrokerUrl(url, &why)) {
                m->mqtt.tls = b->tls;
                m->mqtt.host = b->host;
                m->mqtt.port = b->port;
                m->hasUrl = true;
            } else {
                r.fail(node.source(), why);
            }
        } else if (k == "topic_prefix") {
            if (!r.string(node, QStringLiteral("topic_prefix"), &m->mqtt.topicPrefix))
                continue;
            if (const auto fault = topicPrefixFault(m->mqtt.topicPrefix))
                r.fail(node.source(), *fault);
            else
                m->hasPrefix = true;
        } else if (k == "client_id") {
            if (!r.string(node, QStringLiteral("client_id"), &m->mqtt.clientId))
                continue;
            if (!isClientId(m->mqtt.clientId))
                r.fail(node.source(), QStringLiteral("client_id must be 1 to %1 letters, digits, "
                                                     "'-' or '_'")
                                          .arg(kLongestClientId));
            else
                m->hasClientId = true;
        } else if (k == "username") {
            if (!r.string(node, QStringLiteral("username"), &m->mqtt.username))
                continue;
            // Refused in turn when empty, when holding a forbidden character, or when longer than
            // 65535 UTF-8 bytes.
            if (m->mqtt.username.isEmpty())
                r.fail(node.source(), QStringLiteral("username must not be empty"));
            else if (const auto fault = mqttTextFault(m->mqtt.username))
                r.fail(node.source(), QStringLiteral("username must not hold %1").arg(*fault));
            else if (m->mqtt.username.toUtf8().size() > 65535)
                r.fail(node.source(), QStringLiteral("username must be at most 65535 bytes of "
                                                     "UTF-8 (MQTT's longest string)"));
        } else if (k == "password_file") {
            path(node, QStringLiteral("password_file"), &m->mqtt.passwordFile, &m->passwordNode);
        } else if (k == "ca_file") {
            path(node, QStringLiteral("ca_file"), &m->mqtt.caFile, &m->caNode);
        } else if (k == "cert_file") {
            path(node, QStringLiteral("cert_file"), &m->mqtt.certFile, &m->certNode);
        } else if (k == "key_file") {
            path(node, QStringLiteral("key_file"), &m->mqtt.keyFile, &m->keyNode);
        } else if (k == "keepalive") {
            r.number(node, QStringLiteral("keepalive"), kLowestKeepAliveSeconds,
                     kHighestKeepAliveSeconds, &m->mqtt.keepAliveSeconds);
        } else if (k == "backlog_rate") {
            r.number(node, QStringLiteral("backlog_rate"), kLowestBacklogRate, kHighestBacklogRate,
                     &m->mqtt.backlogRate);
        } else if (k == "home_assistant") {
            // Only a TOML boolean; a string "true" or the number 1 is refused.
            if (const auto *b = node.as_boolean())
                m->mqtt.homeAssistant = b->get();
            else
                r.fail(node.source(), QStringLiteral("home_assistant must be true or false"));
        } else if (k == "password") {
            // The config is readable by all; the password is kept in a file of its own.
            r.fail(key.source(), QStringLiteral("a password is not taken from the config: put it "
                                                "in a file named by password_file (or the "
                                                "systemd credential mqtt-password)"));
        } else {
            r.unknown(key, QStringLiteral(" in [mqtt]"));
        }
    }
    // A url that was present but refused is reported at its key only, not also as missing.
    if (!m->hasUrl && !t.contains("url"))
        r.fail(t.source(), QStringLiteral("[mqtt] has no url"));
    // The certificate files are judged only against an accepted url; with a refused url its own
    // error is all that is said.
    if (m->hasUrl && !m->mqtt.tls) {
        for (const auto &[node, key] :
             {std::pair{m->caNode, "ca_file"}, std::pair{m->certNode, "cert_file"},
              std::pair{m->keyNode, "key_file"}})
            if (node)
                r.fail(node->source(),
                       QStringLiteral("%1 needs an mqtts:// url").arg(QLatin1String(key)));
    }
    // Either half of a client certificate alone is refused; contains keeps a present but refused
    // partner from being called missing.
    if (m->certNode && !m->keyNode && !t.contains("key_file"))
        r.fail(m->certNode->source(), QStringLiteral("cert_file needs key_file"));
    if (m->keyNode && !m->certNode && !t.contains("cert_file"))
        r.fail(m->keyNode->source(), QStringLiteral("key_file needs cert_file"));
    // MQTT sends a password only with a user name.
    if (m->passwordNode && m->mqtt.username.isEmpty() && !t.contains("username"))
        r.fail(m->passwordNode->source(), QStringLiteral("password_file needs username"));
}

// qx7305t-<host>-<config>. One cut to the longest id would give two configs whose names differ
// only past the cut one id: the broker would throw each off for the other, and their discovery
// ids would collide. A longer id keeps its start and ends in a short hash of the whole, so it
// stays apart; an id that fits stays as it always was (brokers' access lists and retained
// discovery topics name it).
QString defaultClientId(const QString &host, const QString &base) {
    const QString whole = QStringLiteral("qx7305t-%1-%2").arg(host, base);
    if (whole.size() <= kLongestClientId)
        return whole;
    // The first 8 hex digits of a SHA-256 over the whole id; the start is cut to leave room for
    // '-' and those 8, so the result is exactly kLongestClientId long.
    const QByteArray hash =
        QCryptographicHash::hash(whole.toUtf8(), QCryptographicHash::Sha256).toHex().left(8);
    return whole.left(kLongestClientId - 1 - hash.size()) + QLatin1Char('-') +
           QString::fromLatin1(hash);
}

} // namespace

// configPath names the source in the library's positions and is the base for relative paths and
// default names. The result holds either errors sorted by place or a config, never both.
ConfigLoad parseMonitorConfig(const QByteArray &textIn, const QString &configPath,
                              const QString &stateFolderPath, const QString &hostName) {
    ConfigLoad load;
    const std::string path = configPath.toStdString();
    toml::parse_result parsed =
        toml::parse(std::string_view(textIn.constData(), std::size_t(textIn.size())), path);
    Reader r;
    // A syntax error ends the parse: the library returns one error and no table to read.
    if (!parsed) {
        const toml::parse_error &e = parsed.error();
        r.fail(e.source(), text(e.description()));
        load.errors = r.errors;
        return load;
    }
    const toml::table &root = parsed.table();
    MonitorConfig config;
    bool hasPort = false;
    const toml::table *lineTable = nullptr;
    bool hasSensors = false;
    std::optional<MqttRead> mqtt;
    for (auto &&[key, node] : root) {
        if (!r.known(key, kTopLevelKeys, QString()))
            continue;
        const std::string_view k = key.str();
        // lineTable is kept so the missing-port check below can point at the table's header.
        if (k == "line") {
            if ((lineTable = r.table(node, QStringLiteral("line"))))
                readLine(r, *lineTable, &config.line, &hasPort);
        } else if (k == "store") {
            if (const toml::table *t = r.table(node, QStringLiteral("store")))
                readStore(r, *t, &config.store);
        } else if (k == "sensor") {
            // Set even when the value was refused, so a bad sensor list is not also reported as no
            // [[sensor]].
            readSensors(r, node, &config.sensors);
            hasSensors = true;
        } else if (k == "mqtt") {
            if (const toml::table *t = r.table(node, QStringLiteral("mqtt")))
                readMqtt(r, *t, &mqtt.emplace());
        } else {
            r.unknown(key, QString());
        }
    }
    // A missing table has no place in the file, so it is reported at 1:1 through the clamp in
    // fail.
    if (!lineTable && !root.contains("line"))
        r.fail({}, QStringLiteral("no [line] table: the port is needed"));
    else if (lineTable && !hasPort && !lineTable->contains("port"))
        r.fail(lineTable->source(), QStringLiteral("[line] has no port"));
    if (!hasSensors)
        r.fail({}, QStringLiteral("no [[sensor]]: the line has nothing to poll"));

    if (!r.errors.isEmpty()) {
        // The library keeps keys sorted; the user reads the file top down.
        std::stable_sort(r.errors.begin(), r.errors.end(),
                         [](const ConfigProblem &a, const ConfigProblem &b) {
                             return a.line != b.line ? a.line < b.line : a.column < b.column;
                         });
        load.errors = r.errors;
        return load;
    }
    // From here the config has passed every check; only defaults and absolute paths remain.
    const QString folder = QFileInfo(configPath).absolutePath();
    // An empty path means no path key: a database under the state folder named after the config,
    // so plant.toml gives plant.sqlite.
    if (config.store.path.isEmpty())
        config.store.path =
            QDir(stateFolderPath)
                .filePath(QFileInfo(configPath).completeBaseName() + QStringLiteral(".sqlite"));
    else
        config.store.path = QDir::cleanPath(QDir(folder).absoluteFilePath(config.store.path));
    if (mqtt) {
        MqttConfig m = mqtt->mqtt;
        // Both names pass through idPart so topic levels and the client id hold only name
        // characters: host "my box" becomes "my_box".
        const QString base = idPart(QFileInfo(configPath).completeBaseName());
        const QString host = idPart(hostName);
        // With host "rig" and config "a.toml" the default prefix is qx7305t/rig/a.
        if (!mqtt->hasPrefix)
            m.topicPrefix = QStringLiteral("qx7305t/%1/%2").arg(host, base);
        if (!mqtt->hasClientId)
            m.clientId = defaultClientId(host, base);
        // Each file path is resolved against the config's folder, not the working directory; an
        // empty one means the key was absent and stays empty.
        for (QString *path : {&m.passwordFile, &m.caFile, &m.certFile, &m.keyFile})
            if (!path->isEmpty())
                *path = QDir::cleanPath(QDir(folder).absoluteFilePath(*path));
        config.mqtt = m;
    }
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

// ASCII letters, digits, '-' and '_' only; accented and other letters are outside.
bool isNameCharacter(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
           u == u'-' || u == u'_';
}

// An empty name gives "localhost"; otherwise each character outside the name set becomes '_', one
// for one, so the length is kept.
QString idPart(const QString &name) {
    if (name.isEmpty())
        return QStringLiteral("localhost");
    QString out = name;
    for (QChar &c : out)
        if (!isNameCharacter(c))
            c = QLatin1Char('_');
    return out;
}

QString problemText(const QString &configPath, const ConfigProblem &problem) {
    // One line whatever the path and the message quote.
    return shownText(QStringLiteral("%1:%2:%3: %4")
                         .arg(configPath, QString::number(problem.line),
                              QString::number(problem.column), problem.message));
}

} // namespace monitor
