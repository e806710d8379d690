#include "monitor/MonitorConfig.h"

#include "master/SensorMaster.h"
#include "modbus/RequestFrame.h"
#include "operations/SensorRecord.h"
#include "serial/BaudRates.h"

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

QString text(std::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

class Reader {
public:
    QList<ConfigProblem> errors;

    void fail(const toml::source_region &where, const QString &message) {
        errors.append({int(std::max<quint32>(1, where.begin.line)),
                       int(std::max<quint32>(1, where.begin.column)), message});
    }

    // A whole number in [min, max]; wrong types and out-of-range values are reported at the value.
    template <typename T>
    void number(const toml::node &node, const QString &key, qint64 min, qint64 max, T *out) {
        const auto *value = node.as_integer();
        if (!value) {
            fail(node.source(), QStringLiteral("%1 must be a whole number").arg(key));
            return;
        }
        const qint64 v = value->get();
        if (v < min || v > max) {
            fail(node.source(), QStringLiteral("%1 must be from %2 to %3, not %4")
                                    .arg(key)
                                    .arg(min)
                                    .arg(max)
                                    .arg(v));
            return;
        }
        *out = T(v);
    }

    bool string(const toml::node &node, const QString &key, QString *out) {
        const auto *value = node.as_string();
        if (!value) {
            fail(node.source(), QStringLiteral("%1 must be a string in quotes").arg(key));
            return false;
        }
        *out = text(value->get());
        return true;
    }

    const toml::table *table(const toml::node &node, const QString &key) {
        const auto *t = node.as_table();
        if (!t)
            fail(node.source(), QStringLiteral("%1 must be a table: [%1]").arg(key));
        return t;
    }

    void unknown(const toml::key &key, const QString &where) {
        fail(key.source(), QStringLiteral("unknown key '%1'%2").arg(text(key.str()), where));
    }
};

constexpr qint64 kHighestRate = 1 << 30;

QString ratesText() {
    QStringList rates;
    for (const int rate : serialrates::kSupportedBaudRates)
        rates << QString::number(rate);
    return rates.join(QStringLiteral(", "));
}

bool isNameCharacter(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
           u == u'-' || u == u'_';
}

void readLine(Reader &r, const toml::table &t, LineConfig *line, bool *hasPort) {
    for (auto &&[key, node] : t) {
        const std::string_view k = key.str();
        if (k == "port") {
            if (r.string(node, QStringLiteral("port"), &line->port)) {
                if (line->port.isEmpty())
                    r.fail(node.source(), QStringLiteral("port must name a serial port"));
                else
                    *hasPort = true;
            }
        } else if (k == "baud") {
            const auto *value = node.as_integer();
            if (!value || value->get() < 0 || value->get() > kHighestRate ||
                !serialrates::isSupported(int(value->get())))
                r.fail(node.source(), QStringLiteral("baud must be one of %1").arg(ratesText()));
            else
                line->baud = int(value->get());
        } else if (k == "timeout_ms") {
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
}

void readStore(Reader &r, const toml::table &t, StoreConfig *store) {
    for (auto &&[key, node] : t) {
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

void readSensors(Reader &r, const toml::node &node, std::vector<SensorConfig> *sensors) {
    const auto *array = node.as_array();
    if (!array || !array->is_array_of_tables()) {
        r.fail(node.source(), QStringLiteral("sensor must be a list of [[sensor]] tables"));
        return;
    }
    QHash<QString, int> names; // name -> line of its first use
    QHash<int, int> addresses; // address -> line of its first use
    for (const toml::node &element : *array) {
        const toml::table &t = *element.as_table();
        SensorConfig sensor;
        bool named = false;
        bool addressed = false;
        for (auto &&[key, value] : t) {
            const std::string_view k = key.str();
            if (k == "name") {
                if (!r.string(value, QStringLiteral("name"), &sensor.name))
                    continue;
                if (sensor.name.isEmpty() ||
                    !std::all_of(sensor.name.begin(), sensor.name.end(), isNameCharacter)) {
                    r.fail(value.source(),
                           QStringLiteral("name '%1' may hold only letters, digits, '-' and '_'")
                               .arg(sensor.name));
                    continue;
                }
                const int line = int(value.source().begin.line);
                if (const auto it = names.constFind(sensor.name); it != names.constEnd()) {
                    r.fail(value.source(), QStringLiteral("name '%1' is already used on line %2")
                                               .arg(sensor.name)
                                               .arg(*it));
                    continue;
                }
                names.insert(sensor.name, line);
                named = true;
            } else if (k == "address") {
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
        if (!addressed && !t.contains("address"))
            r.fail(t.source(), QStringLiteral("[[sensor]] has no address"));
        sensors->push_back(sensor);
    }
}

} // namespace

ConfigLoad parseMonitorConfig(const QByteArray &textIn, const QString &configPath,
                              const QString &stateFolderPath) {
    ConfigLoad load;
    const std::string path = configPath.toStdString();
    toml::parse_result parsed =
        toml::parse(std::string_view(textIn.constData(), std::size_t(textIn.size())), path);
    Reader r;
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
    for (auto &&[key, node] : root) {
        const std::string_view k = key.str();
        if (k == "line") {
            if ((lineTable = r.table(node, QStringLiteral("line"))))
                readLine(r, *lineTable, &config.line, &hasPort);
        } else if (k == "store") {
            if (const toml::table *t = r.table(node, QStringLiteral("store")))
                readStore(r, *t, &config.store);
        } else if (k == "sensor") {
            readSensors(r, node, &config.sensors);
            hasSensors = true;
        } else {
            r.unknown(key, QString());
        }
    }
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
    const QString folder = QFileInfo(configPath).absolutePath();
    if (config.store.path.isEmpty())
        config.store.path =
            QDir(stateFolderPath)
                .filePath(QFileInfo(configPath).completeBaseName() + QStringLiteral(".sqlite"));
    else
        config.store.path = QDir::cleanPath(QDir(folder).absoluteFilePath(config.store.path));
    load.config = config;
    return load;
}

QString problemText(const QString &configPath, const ConfigProblem &problem) {
    return QStringLiteral("%1:%2:%3: %4")
        .arg(configPath)
        .arg(problem.line)
        .arg(problem.column)
        .arg(problem.message);
}

QString stateFolder(const QByteArray &stateDirectoryVariable, const QString &userDataFolder) {
    const QByteArray first = stateDirectoryVariable.split(':').first();
    if (!first.isEmpty())
        return QString::fromLocal8Bit(first);
    return QDir(userDataFolder).filePath(QStringLiteral("qx7305t-tool"));
}

qint64 exchangeMicroseconds(int baud) {
    constexpr qint64 kRequestBytes = 8;
    const qint64 replyBytes = modbus::readReplyLength(kRecordCount);
    const qint64 frames = (kRequestBytes + replyBytes) * serialrates::kBitsPerCharacter *
                          1'000'000 / std::max(1, baud);
    return frames + 2 * serialrates::silenceMicroseconds(baud) + kAssumedTurnaroundUs;
}

double lineLoad(const MonitorConfig &config) {
    const double exchange = double(exchangeMicroseconds(config.line.baud));
    double load = 0;
    for (const SensorConfig &s : config.sensors)
        load += exchange / (double(std::max<qint64>(1, s.intervalMs)) * 1000.0);
    return load;
}

std::optional<QString> lineLoadWarning(const MonitorConfig &config) {
    const double load = lineLoad(config);
    if (load <= kMaxLineLoad)
        return std::nullopt;
    return QStringLiteral("the sensors ask for %1% of the line's time at %2 baud (a poll takes "
                          "about %3 ms), more than %4%: polls will fall behind their intervals")
        .arg(qRound(load * 100))
        .arg(config.line.baud)
        .arg(double(exchangeMicroseconds(config.line.baud)) / 1000.0, 0, 'f', 1)
        .arg(qRound(kMaxLineLoad * 100));
}

} // namespace monitor
