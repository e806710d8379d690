// The example config, the one text that explains the monitor's config: it names every key the
// loader takes, in its table, with a value the loader accepts; the values it sets are the
// loader's defaults (scan --write-config comments them out as such); the program carries the
// same text; and monitor --check passes it without a warning.
#include "cli/MonitorConfigFile.h"
#include "cli/StarterConfig.h"
#include "config/ConfigKeys.h"
#include "config/MonitorConfig.h"
#include "tests/cli/CliHarness.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <utility>

namespace {

const QString kExample = QStringLiteral(QX_EXAMPLE_CONFIG);

QByteArray contentOf(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The example with its commented-out tables and keys ("# [mqtt]", "# url = ...") put in.
QByteArray uncommented(const QByteArray &text) {
    static const QRegularExpression commented(
        QStringLiteral("^# (\\[\\[?[a-z_]+\\]\\]?|[a-z0-9_]+ = .*)$"),
        QRegularExpression::MultilineOption);
    return QString::fromUtf8(text).replace(commented, QStringLiteral("\\1")).toUtf8();
}

// The uncommented example as the line it shows, a serial port, or as the line behind a gateway:
// each takes the keys of its kind only (baud, rs485_baud).
QByteArray asSerialLine(const QByteArray &text) {
    return QString::fromUtf8(text)
        .remove(QRegularExpression(QStringLiteral("^rs485_baud = .*\n"),
                                   QRegularExpression::MultilineOption))
        .toUtf8();
}

QByteArray asGatewayLine(const QByteArray &text) {
    return QString::fromUtf8(text)
        .replace(
            QRegularExpression(QStringLiteral("^port = .*$"), QRegularExpression::MultilineOption),
            QStringLiteral("port = \"tcp://gw1\""))
        .remove(
            QRegularExpression(QStringLiteral("^baud = .*\n"), QRegularExpression::MultilineOption))
        .toUtf8();
}

// The keys set in each table ("" for the top level, "sensor" for [[sensor]]), the tables' names
// among the top level's.
QHash<QString, QSet<QString>> keysByTable(const QByteArray &text) {
    static const QRegularExpression header(QStringLiteral("^\\[\\[?([a-z_]+)\\]\\]?$"));
    static const QRegularExpression key(QStringLiteral("^([a-z0-9_]+) = "));
    QHash<QString, QSet<QString>> keys;
    QString table;
    for (const QString &line : QString::fromUtf8(text).split(QLatin1Char('\n'))) {
        if (const auto h = header.match(line); h.hasMatch()) {
            table = h.captured(1);
            keys[QString()].insert(table);
        } else if (const auto k = key.match(line); k.hasMatch()) {
            keys[table].insert(k.captured(1));
        }
    }
    return keys;
}

// The keys of table ("" the top level) that the key table has and found lacks.
QStringList missing(const QSet<QString> &found, std::string_view table) {
    QStringList out;
    for (const config::KeyRow &row : config::kConfigKeys)
        if (row.table == table &&
            !found.contains(QString::fromLatin1(row.key.data(), qsizetype(row.key.size()))))
            out << QString::fromLatin1(row.key.data(), qsizetype(row.key.size()));
    return out;
}

} // namespace

class TstConfigExample : public QObject {
    Q_OBJECT
private slots:
    void namesEveryKeyTheLoaderTakes();
    void setsTheDefaults();
    void theProgramCarriesIt();
    void passesCheck();
};

void TstConfigExample::namesEveryKeyTheLoaderTakes() {
    const QByteArray all = uncommented(contentOf(kExample));
    QVERIFY(!all.isEmpty());
    const auto keys = keysByTable(all);
    const std::pair<const char *, QStringList> gaps[] = {
        {"the top level", missing(keys.value(QString()), "")},
        {"[line]", missing(keys.value("line"), "line")},
        {"[store]", missing(keys.value("store"), "store")},
        {"[[sensor]]", missing(keys.value("sensor"), "sensor")},
        {"[mqtt]", missing(keys.value("mqtt"), "mqtt")}};
    for (const auto &[table, keysMissing] : gaps)
        QVERIFY2(
            keysMissing.isEmpty(),
            qPrintable(
                QStringLiteral("not in %1: %2").arg(QLatin1String(table), keysMissing.join(", "))));
    // Every value shown, those commented out too, is one the loader takes.
    for (const QByteArray &line : {asSerialLine(all), asGatewayLine(all)}) {
        const config::ConfigLoad load =
            config::parseMonitorConfig(line, QStringLiteral("/etc/line1.toml"), "/state");
        QVERIFY2(load.errors.isEmpty(),
                 qPrintable(cli::problemText("line1.toml", load.errors.value(0))));
        QVERIFY(load.config && load.config->mqtt);
    }
}

void TstConfigExample::setsTheDefaults() {
    // The example says so, and the written config comments these lines out as the defaults.
    const config::ConfigLoad load =
        config::parseMonitorConfig(asSerialLine(uncommented(contentOf(kExample))),
                                   QStringLiteral("/etc/line1.toml"), "/state");
    QVERIFY(load.config && load.config->mqtt);
    const config::MonitorConfig &c = *load.config;
    const config::LineConfig line;
    const config::StoreConfig store;
    const config::MqttConfig mqtt;
    QCOMPARE(c.line.baud, line.baud);
    QCOMPARE(c.line.timeoutMs, line.timeoutMs);
    QCOMPARE(c.line.retries, line.retries);
    QCOMPARE(c.line.offlineAfter, line.offlineAfter);
    QCOMPARE(c.store.keepDays, store.keepDays);
    QCOMPARE(c.store.maxMb, store.maxMb);
    QCOMPARE(c.mqtt->keepAliveSeconds, mqtt.keepAliveSeconds);
    QCOMPARE(c.mqtt->homeAssistant, mqtt.homeAssistant);
    QCOMPARE(c.mqtt->backlogRate, mqtt.backlogRate);
}

void TstConfigExample::theProgramCarriesIt() {
    QCOMPARE(cli::exampleConfigText().toUtf8(), contentOf(kExample));
}

void TstConfigExample::passesCheck() {
    QTemporaryDir state;
    QVERIFY(state.isValid());
    qputenv("STATE_DIRECTORY", QFile::encodeName(state.path()));
    const CliRun check = runCliProgram({"monitor", "--config", kExample, "--check"});
    QVERIFY(check.finished);
    QVERIFY2(check.exitCode == 0, qPrintable(check.err));
    QVERIFY2(check.out.contains("2 sensor(s) on /dev/serial/by-id/"), qPrintable(check.out));
    // No fault and no warning: its sensors fit the line and its store holds keep_days.
    QCOMPARE(check.err, QString());
}

QTEST_GUILESS_MAIN(TstConfigExample)
#include "tst_configexample.moc"
