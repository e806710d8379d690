// The monitor's config read from TOML text: every fault with its line and column, the defaults
// of a minimal file, and the warning when the sensors ask more of the line than it carries.
#include "cli/MonitorConfigFile.h"
#include "config/LineLoad.h"
#include "config/MonitorConfig.h"
#include "monitor/StateFolder.h"
#include "publish/Payloads.h"
#include "publish/Publisher.h"
#include "store/ReadingStore.h"
#include "tests/publish/FakeSession.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

Q_DECLARE_METATYPE(monitor::StateFolderSources)

using namespace config;
using namespace monitor;
using cli::problemText;
using store::ReadingStore;

namespace {

const QString kConfigPath = QStringLiteral("/etc/qx7305t-tool/line1.toml");
const QString kState = QStringLiteral("/var/lib/qx7305t-tool");

ConfigLoad load(const char *text) {
    return parseMonitorConfig(QByteArray(text), kConfigPath, kState);
}

QString allErrors(const ConfigLoad &l) {
    QStringList lines;
    for (const ConfigProblem &p : l.errors)
        lines << problemText(kConfigPath, p);
    return lines.join(QLatin1Char('\n'));
}

} // namespace

class TestMonitorConfig : public QObject {
    Q_OBJECT

private slots:
    void refusesWithPosition_data();
    void refusesWithPosition();
    void reportsEveryFaultInFileOrder();
    void minimalFileTakesDefaults();
    void explicitValuesAreKept();
    void brokerUrls_data();
    void brokerUrls();
    void mqttDefaultsFromHostAndFileName();
    void mqttExplicitValuesAreKept();
    void longDefaultIdsStayApart();
    void longestNamesAndPrefixPass();
    void problemIsOneLine();
    void keepAliveRange_data();
    void keepAliveRange();
    void backlogRateRange_data();
    void backlogRateRange();
    void refusedUrlNeverEchoesIt();
    void stateFolderOfAConfig_data();
    void stateFolderOfAConfig();
    void exchangeTimeFromFramesAndSilences();
    void warnsWhenTheLineIsOverbooked();
};

void TestMonitorConfig::refusesWithPosition_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("message");

    // Each file is sound but for the one fault on the line named.
    const auto good = [](const char *line, const char *sensor) {
        return QByteArray("[line]\nport = \"/dev/ttyUSB0\"\n") + line +
               "\n[[sensor]]\nname = \"tank-1\"\naddress = 1\n" + sensor;
    };
    QTest::newRow("unknown key in [line]")
        << good("parity = \"N\"", "") << 3 << 1 << "unknown key 'parity' in [line]";
    QTest::newRow("baud as a string")
        << good("baud = \"9600\"", "") << 3 << 8 << "baud must be one of";
    QTest::newRow("baud not offered") << good("baud = 9601", "") << 3 << 8
                                      << "baud must be one of 1200, 2400, 4800, 9600, 14400, "
                                         "19200, 38400, 57600, 115200";
    QTest::newRow("huge baud") << good("baud = 99999999999", "") << 3 << 8 << "baud must be one of";
    // A gateway's serial side, for the load estimate only: a serial port's rate is baud.
    QTest::newRow("rs485_baud on a serial port")
        << good("rs485_baud = 9600", "") << 3 << 14 << "rs485_baud is the serial side of a gateway";
    QTest::newRow("rs485_baud not offered")
        << QByteArray("[line]\nport = \"tcp://gw1\"\nrs485_baud = 9601\n"
                      "[[sensor]]\nname = \"a\"\naddress = 1\n")
        << 3 << 14 << "rs485_baud must be one of 1200, 2400";
    QTest::newRow("timeout too short")
        << good("timeout_ms = 9", "") << 3 << 14 << "timeout_ms must be from 10 to 60000, not 9";
    QTest::newRow("negative retries")
        << good("retries = -1", "") << 3 << 11 << "retries must be from 0 to 10, not -1";
    QTest::newRow("offline_after zero") << good("offline_after = 0", "") << 3 << 17
                                        << "offline_after must be from 1 to 1000, not 0";
    QTest::newRow("empty port")
        << QByteArray("[line]\nport = \"\"\n[[sensor]]\nname = \"a\"\naddress = 1\n") << 2 << 8
        << "port must name a serial port";
    QTest::newRow("port as a number")
        << QByteArray("[line]\nport = 3\n[[sensor]]\nname = \"a\"\naddress = 1\n") << 2 << 8
        << "port must be a string";
    QTest::newRow("no port")
        << QByteArray("\n[line]\nbaud = 9600\n[[sensor]]\nname = \"a\"\naddress = 1\n") << 2 << 1
        << "[line] has no port";
    QTest::newRow("no [line]") << QByteArray("[[sensor]]\nname = \"a\"\naddress = 1\n") << 1 << 1
                               << "no [line] table";
    QTest::newRow("line as a value")
        << QByteArray("line = 5\n[[sensor]]\nname = \"a\"\naddress = 1\n") << 1 << 8
        << "line must be a table";
    QTest::newRow("no sensor") << QByteArray("[line]\nport = \"/dev/ttyUSB0\"\n") << 1 << 1
                               << "no [[sensor]]";
    QTest::newRow("[sensor] not [[sensor]]")
        << QByteArray("[line]\nport = \"/dev/ttyUSB0\"\n[sensor]\nname = \"a\"\naddress = 1\n") << 3
        << 1 << "sensor must be a list of [[sensor]] tables";
    QTest::newRow("unknown table")
        << good("", "[broker]\nhost = \"x\"\n") << 7 << 2 << "unknown key 'broker'";
    QTest::newRow("unknown key in [store]")
        << good("", "[store]\nkeep = 3\n") << 8 << 1 << "unknown key 'keep' in [store]";
    QTest::newRow("keep_days zero") << good("", "[store]\nkeep_days = 0\n") << 8 << 13
                                    << "keep_days must be from 1 to 36500, not 0";
    QTest::newRow("max_mb as a string")
        << good("", "[store]\nmax_mb = \"500\"\n") << 8 << 10 << "max_mb must be a whole number";
    QTest::newRow("store path empty")
        << good("", "[store]\npath = \"\"\n") << 8 << 8 << "path must name a file";
    QTest::newRow("unknown key in [[sensor]]")
        << good("", "station = 2\n") << 7 << 1 << "unknown key 'station' in [[sensor]]";
    QTest::newRow("interval as a float")
        << good("", "interval_ms = 1000.0\n") << 7 << 15 << "interval_ms must be a whole number";
    QTest::newRow("interval too short") << good("", "interval_ms = 99\n") << 7 << 15
                                        << "interval_ms must be from 100 to 86400000, not 99";
    QTest::newRow("interval too long") << good("", "interval_ms = 86400001\n") << 7 << 15
                                       << "interval_ms must be from 100 to 86400000, not 86400001";
    const auto sensor = [](const char *keys) {
        return QByteArray("[line]\nport = \"/dev/ttyUSB0\"\n[[sensor]]\n") + keys;
    };
    QTest::newRow("address zero") << sensor("name = \"a\"\naddress = 0\n") << 5 << 11
                                  << "address must be from 1 to 247, not 0";
    QTest::newRow("address 248") << sensor("name = \"a\"\naddress = 248\n") << 5 << 11
                                 << "address must be from 1 to 247, not 248";
    QTest::newRow("no address") << sensor("name = \"a\"\n") << 3 << 1
                                << "[[sensor]] has no address";
    QTest::newRow("no name") << sensor("address = 1\n") << 3 << 1 << "[[sensor]] has no name";
    QTest::newRow("name with a space") << sensor("name = \"tank 1\"\naddress = 1\n") << 4 << 8
                                       << "name 'tank 1' may hold only letters, digits";
    QTest::newRow("name with a dot")
        << sensor("name = \"a.b\"\naddress = 1\n") << 4 << 8 << "name 'a.b' may hold only letters";
    QTest::newRow("empty name") << sensor("name = \"\"\naddress = 1\n") << 4 << 8
                                << "name '' may hold only letters";
    // A name is part of every topic of its sensor.
    QTest::newRow("name 1025 long")
        << sensor(QByteArray("name = \"").append(QByteArray(1025, 'n')).append("\"\naddress = 1\n"))
        << 4 << 8 << "name must be at most 1024 characters (it is part of MQTT topics), not 1025";
    QTest::newRow("duplicate name")
        << sensor("name = \"a\"\naddress = 1\n[[sensor]]\nname = \"a\"\naddress = 2\n") << 7 << 8
        << "name 'a' is already used on line 4";
    QTest::newRow("duplicate address")
        << sensor("name = \"a\"\naddress = 7\n[[sensor]]\nname = \"b\"\naddress = 7\n") << 8 << 11
        << "address 7 is already used on line 5";
    // [mqtt] starts on line 6, its first key on line 7.
    const auto mqtt = [](const char *keys) {
        return QByteArray("[line]\nport = \"/dev/ttyUSB0\"\n[[sensor]]\nname = \"a\"\naddress = 1\n"
                          "[mqtt]\n") +
               keys;
    };
    const auto url = [&mqtt](const char *value) {
        return mqtt(QByteArray("url = \"").append(value).append("\"\n").constData());
    };
    const char *form = "url must be mqtt://host[:port] or mqtts://host[:port]";
    QTest::newRow("mqtt as a value")
        << QByteArray("mqtt = \"mqtt://broker\"\n[line]\nport = \"x\"\n[[sensor]]\nname = \"a\"\n"
                      "address = 1\n")
        << 1 << 8 << "mqtt must be a table";
    QTest::newRow("no url") << mqtt("username = \"u\"\n") << 6 << 1 << "[mqtt] has no url";
    QTest::newRow("url as a number") << mqtt("url = 1883\n") << 7 << 7 << "url must be a string";
    QTest::newRow("url other scheme")
        << url("tcp://broker:1883") << 7 << 7 << QString(form) + ", not tcp://";
    QTest::newRow("url without scheme") << url("broker.plant.example") << 7 << 7 << form;
    QTest::newRow("url websocket") << url("ws://broker/mqtt") << 7 << 7 << form;
    QTest::newRow("url with a password")
        << url("mqtts://logger:s3cret@broker") << 7 << 7
        << "url must not hold a password: put it in a file named by password_file";
    QTest::newRow("url with a password, empty user")
        << url("mqtt://:s3cret@broker") << 7 << 7 << "url must not hold a password";
    QTest::newRow("url with a user name")
        << url("mqtt://logger@broker") << 7 << 7 << "url must not hold a user name";
    QTest::newRow("url with a path") << url("mqtt://broker/line1") << 7 << 7
                                     << QString(form) + ", with no path, query or fragment";
    QTest::newRow("url with a lone slash") << url("mqtt://broker/") << 7 << 7 << form;
    QTest::newRow("url with a query") << url("mqtt://broker?tls=0") << 7 << 7 << form;
    QTest::newRow("url with a fragment") << url("mqtt://broker#x") << 7 << 7 << form;
    QTest::newRow("url no host") << url("mqtt://") << 7 << 7 << "url has no host";
    QTest::newRow("url port only") << url("mqtt://:1883") << 7 << 7 << "url has no host";
    QTest::newRow("url host with a space") << url("mqtt://bro ker") << 7 << 7 << "url's host must";
    QTest::newRow("url host with '_'") << url("mqtt://bro_ker") << 7 << 7 << "url's host must";
    QTest::newRow("url host label '-'") << url("mqtt://-broker.x") << 7 << 7 << "url's host must";
    QTest::newRow("url host empty label") << url("mqtt://a..b") << 7 << 7 << "url's host must";
    QTest::newRow("url IPv4 out of range")
        << url("mqtt://10.0.0.256") << 7 << 7 << "url's host must";
    QTest::newRow("url IPv6 unbracketed") << url("mqtt://::1") << 7 << 7 << "url has no host";
    QTest::newRow("url IPv6 not closed") << url("mqtt://[::1") << 7 << 7 << "url's host in [ ]";
    QTest::newRow("url IPv6 bad digit") << url("mqtt://[::g]") << 7 << 7 << "url's host in [ ]";
    QTest::newRow("url IPv6 nine groups")
        << url("mqtt://[1:2:3:4:5:6:7:8:9]") << 7 << 7 << "url's host in [ ]";
    QTest::newRow("url IPv6 two gaps") << url("mqtt://[1::2::3]") << 7 << 7 << "url's host in [ ]";
    QTest::newRow("url IPv6 name") << url("mqtt://[broker]") << 7 << 7 << "url's host in [ ]";
    QTest::newRow("url IPv6 junk after") << url("mqtt://[::1]x") << 7 << 7 << form;
    QTest::newRow("url port zero")
        << url("mqtt://broker:0") << 7 << 7 << "url's port must be from 1 to 65535";
    QTest::newRow("url port too high") << url("mqtts://broker:65536") << 7 << 7 << "url's port";
    QTest::newRow("url port empty") << url("mqtt://broker:") << 7 << 7 << "url's port";
    QTest::newRow("url port a name") << url("mqtt://broker:mqtt") << 7 << 7 << "url's port";
    QTest::newRow("url port signed") << url("mqtt://broker:+1883") << 7 << 7 << "url's port";
    QTest::newRow("url IPv6 port empty") << url("mqtt://[::1]:") << 7 << 7 << "url's port";
    const auto keyed = [&mqtt](const char *key) {
        return mqtt(QByteArray("url = \"mqtts://broker\"\n").append(key).append("\n").constData());
    };
    QTest::newRow("prefix with '#'") << keyed("topic_prefix = \"plant/#\"") << 8 << 16
                                     << "topic_prefix must not hold the wildcards";
    QTest::newRow("prefix with '+'") << keyed("topic_prefix = \"plant/+/x\"") << 8 << 16
                                     << "topic_prefix must not hold the wildcards";
    QTest::newRow("prefix empty level") << keyed("topic_prefix = \"plant//x\"") << 8 << 16
                                        << "topic_prefix must not start or end with '/'";
    QTest::newRow("prefix leading '/'")
        << keyed("topic_prefix = \"/plant\"") << 8 << 16 << "topic_prefix must not start or end";
    QTest::newRow("prefix trailing '/'")
        << keyed("topic_prefix = \"plant/\"") << 8 << 16 << "topic_prefix must not start or end";
    QTest::newRow("prefix empty") << keyed("topic_prefix = \"\"") << 8 << 16
                                  << "topic_prefix must not be empty";
    QTest::newRow("prefix a broker topic")
        << keyed("topic_prefix = \"$SYS/x\"") << 8 << 16 << "topic_prefix must not start with '$'";
    // What MQTT's strings may not hold, and a broker refuses (the monitor would retry forever).
    QTest::newRow("prefix with U+0001")
        << keyed("topic_prefix = \"a\\u0001b\"") << 8 << 16
        << "topic_prefix must not hold a control character (U+0001)";
    QTest::newRow("prefix with NUL") << keyed("topic_prefix = \"a\\u0000\"") << 8 << 16
                                     << "topic_prefix must not hold a control character (U+0000)";
    QTest::newRow("prefix with a tab") << keyed("topic_prefix = \"a\tb\"") << 8 << 16
                                       << "topic_prefix must not hold a control character (U+0009)";
    QTest::newRow("prefix with DEL") << keyed("topic_prefix = \"a\\u007f\"") << 8 << 16
                                     << "topic_prefix must not hold a control character (U+007F)";
    QTest::newRow("prefix with C1 CSI")
        << keyed("topic_prefix = \"a\\u009b\"") << 8 << 16
        << "topic_prefix must not hold a control character (U+009B)";
    QTest::newRow("prefix with U+FFFE") << keyed("topic_prefix = \"a\\uFFFE\"") << 8 << 16
                                        << "topic_prefix must not hold a non-character (U+FFFE)";
    QTest::newRow("prefix with U+1FFFF") << keyed("topic_prefix = \"a\\U0001FFFF\"") << 8 << 16
                                         << "topic_prefix must not hold a non-character (U+1FFFF)";
    // Bytes, not characters: 513 two-byte letters are 1026 bytes.
    QTest::newRow("prefix 1026 bytes in 513 letters")
        << keyed(QByteArray("topic_prefix = \"")
                     .append(QByteArray("\xc3\xa9").repeated(513))
                     .append("\"")
                     .constData())
        << 8 << 16 << "topic_prefix must be at most 1024 bytes of UTF-8";
    QTest::newRow("prefix with invalid UTF-8")
        << keyed("topic_prefix = \"a\xff\"") << 8 << 17 << "";
    QTest::newRow("client_id with U+0001")
        << keyed("client_id = \"a\\u0001b\"") << 8 << 13 << "client_id must be 1 to 64 letters";
    QTest::newRow("username with U+0007") << keyed("username = \"u\\u0007\"") << 8 << 12
                                          << "username must not hold a control character (U+0007)";
    QTest::newRow("prefix as a list")
        << keyed("topic_prefix = [\"a\"]") << 8 << 16 << "topic_prefix must be a string";
    QTest::newRow("client_id with '.'")
        << keyed("client_id = \"box.7\"") << 8 << 13 << "client_id must be 1 to 64 letters";
    QTest::newRow("client_id empty")
        << keyed("client_id = \"\"") << 8 << 13 << "client_id must be 1 to 64";
    QTest::newRow("client_id 65 long")
        << keyed(QByteArray("client_id = \"").append(QByteArray(65, 'c')).append("\"").constData())
        << 8 << 13 << "client_id must be 1 to 64";
    QTest::newRow("username empty")
        << keyed("username = \"\"") << 8 << 12 << "username must not be empty";
    QTest::newRow("password in the config") << keyed("username = \"u\"\npassword = \"s3cret\"") << 9
                                            << 1 << "a password is not taken from the config";
    QTest::newRow("password_file without username")
        << keyed("password_file = \"line1.pw\"") << 8 << 17 << "password_file needs username";
    QTest::newRow("password_file empty") << keyed("username = \"u\"\npassword_file = \"\"") << 9
                                         << 17 << "password_file must name a file";
    QTest::newRow("ca_file with mqtt://") << mqtt("url = \"mqtt://broker\"\nca_file = \"ca.pem\"\n")
                                          << 8 << 11 << "ca_file needs an mqtts:// url";
    QTest::newRow("cert_file alone")
        << keyed("cert_file = \"c.pem\"") << 8 << 13 << "cert_file needs key_file";
    QTest::newRow("key_file alone")
        << keyed("key_file = \"k.pem\"") << 8 << 12 << "key_file needs cert_file";
    QTest::newRow("home_assistant as a string")
        << keyed("home_assistant = \"yes\"") << 8 << 18 << "home_assistant must be true or false";
    QTest::newRow("unknown key in [mqtt]")
        << keyed("host = \"broker\"") << 8 << 1 << "unknown key 'host' in [mqtt]";
    // Errors of the TOML itself come from the library, with its position.
    QTest::newRow("unquoted string") << QByteArray("[line]\nport = /dev/ttyUSB0\n") << 2 << 8 << "";
    QTest::newRow("key given twice")
        << QByteArray("[line]\nport = \"a\"\nport = \"b\"\n") << 3 << 8 << "";
}

void TestMonitorConfig::refusesWithPosition() {
    QFETCH(QByteArray, text);
    QFETCH(int, line);
    QFETCH(int, column);
    QFETCH(QString, message);
    const ConfigLoad l = parseMonitorConfig(text, kConfigPath, kState);
    QVERIFY(!l.config);
    QCOMPARE(l.errors.size(), 1);
    QVERIFY2(l.errors[0].message.startsWith(message), qPrintable(allErrors(l)));
    QVERIFY(!l.errors[0].message.isEmpty());
    QCOMPARE(l.errors[0].line, line);
    QCOMPARE(l.errors[0].column, column);
}

void TestMonitorConfig::reportsEveryFaultInFileOrder() {
    // The library lists keys sorted by name; the user wants them top down.
    const ConfigLoad l = load("[line]\n"
                              "zeta = 1\n"
                              "port = \"/dev/ttyUSB0\"\n"
                              "baud = 7\n"
                              "[[sensor]]\n"
                              "name = \"a\"\n"
                              "address = 300\n"
                              "[[sensor]]\n"
                              "name = \"a\"\n"
                              "address = 2\n");
    QVERIFY(!l.config);
    QCOMPARE(allErrors(l),
             QStringLiteral("%1:2:1: unknown key 'zeta' in [line]\n"
                            "%1:4:8: baud must be one of 1200, 2400, 4800, 9600, 14400, 19200, "
                            "38400, 57600, 115200\n"
                            "%1:7:11: address must be from 1 to 247, not 300\n"
                            "%1:9:8: name 'a' is already used on line 6")
                 .arg(kConfigPath));
}

void TestMonitorConfig::minimalFileTakesDefaults() {
    const ConfigLoad l =
        load("[line]\nport = \"COM3\"\n[[sensor]]\nname = \"tank-1\"\naddress = 1\n"
             "[[sensor]]\nname = \"Tank_2\"\naddress = 247\n");
    QVERIFY2(l.config, qPrintable(allErrors(l)));
    const MonitorConfig &c = *l.config;
    QCOMPARE(c.line.port, QStringLiteral("COM3"));
    QCOMPARE(c.line.baud, 9600);
    QCOMPARE(c.line.timeoutMs, 300);
    QCOMPARE(c.line.retries, 1);
    QCOMPARE(c.line.offlineAfter, 3);
    QCOMPARE(c.store.path, QStringLiteral("/var/lib/qx7305t-tool/line1.sqlite"));
    QCOMPARE(c.store.keepDays, 90);
    QCOMPARE(c.store.maxMb, 500);
    QCOMPARE(int(c.sensors.size()), 2);
    QCOMPARE(c.sensors[0].name, QStringLiteral("tank-1"));
    QCOMPARE(c.sensors[0].address, 1);
    QCOMPARE(c.sensors[0].intervalMs, 1000);
    QCOMPARE(c.sensors[1].name, QStringLiteral("Tank_2"));
    QCOMPARE(c.sensors[1].address, 247);
    // Only the last suffix goes: a.b.toml keeps a.b.
    const ConfigLoad dotted = parseMonitorConfig(
        "[line]\nport = \"x\"\n[[sensor]]\nname = \"a\"\naddress = 1\n", "conf/a.b.toml", kState);
    QVERIFY(dotted.config);
    QCOMPARE(dotted.config->store.path, QStringLiteral("/var/lib/qx7305t-tool/a.b.sqlite"));
}

void TestMonitorConfig::explicitValuesAreKept() {
    const ConfigLoad l = load("[line]\n"
                              "port = \"/dev/serial/by-id/usb-X-if00-port0\"\n"
                              "baud = 115200\ntimeout_ms = 10\nretries = 0\noffline_after = 1000\n"
                              "[store]\npath = \"../data/line.sqlite\"\nkeep_days = 36500\n"
                              "max_mb = 1\n"
                              "[[sensor]]\nname = \"a\"\naddress = 5\ninterval_ms = 86400000\n"
                              "[[sensor]]\nname = \"b\"\naddress = 6\ninterval_ms = 100\n");
    QVERIFY2(l.config, qPrintable(allErrors(l)));
    const MonitorConfig &c = *l.config;
    QCOMPARE(c.line.port, QStringLiteral("/dev/serial/by-id/usb-X-if00-port0"));
    QCOMPARE(c.line.baud, 115200);
    QCOMPARE(c.line.timeoutMs, 10);
    QCOMPARE(c.line.retries, 0);
    QCOMPARE(c.line.offlineAfter, 1000);
    // A relative store path is the config folder's, not the working folder's.
    QCOMPARE(c.store.path, QStringLiteral("/etc/data/line.sqlite"));
    QCOMPARE(c.store.keepDays, 36500);
    QCOMPARE(c.store.maxMb, 1);
    QCOMPARE(c.sensors[0].intervalMs, 86400000);
    QCOMPARE(c.sensors[1].intervalMs, 100);
    QCOMPARE(c.sensors[1].address, 6);
}

void TestMonitorConfig::brokerUrls_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain default port")
        << "mqtt://broker" << false << "broker" << 1883 << "mqtt://broker:1883";
    QTest::newRow("tls default port")
        << "mqtts://broker.plant.example" << true << "broker.plant.example" << 8883
        << "mqtts://broker.plant.example:8883";
    QTest::newRow("plain, tls's port")
        << "mqtt://broker:8883" << false << "broker" << 8883 << "mqtt://broker:8883";
    QTest::newRow("IPv4 and port")
        << "mqtts://10.0.0.5:1" << true << "10.0.0.5" << 1 << "mqtts://10.0.0.5:1";
    QTest::newRow("scheme in capitals")
        << "MQTTS://Broker:65535" << true << "Broker" << 65535 << "mqtts://Broker:65535";
    QTest::newRow("IPv6 loopback")
        << "mqtt://[::1]:18830" << false << "::1" << 18830 << "mqtt://[::1]:18830";
    QTest::newRow("IPv6 full") << "mqtts://[2001:db8:0:0:0:0:0:1]" << true << "2001:db8:0:0:0:0:0:1"
                               << 8883 << "mqtts://[2001:db8:0:0:0:0:0:1]:8883";
    QTest::newRow("IPv6 with IPv4 tail")
        << "mqtt://[::ffff:192.0.2.1]" << false << "::ffff:192.0.2.1" << 1883
        << "mqtt://[::ffff:192.0.2.1]:1883";
    QTest::newRow("name with digits and '-'")
        << "mqtt://box-7.local" << false << "box-7.local" << 1883 << "mqtt://box-7.local:1883";
}

void TestMonitorConfig::brokerUrls() {
    QFETCH(QString, url);
    const QByteArray text = "[line]\nport = \"x\"\n[[sensor]]\nname = \"a\"\naddress = 1\n"
                            "[mqtt]\nurl = \"" +
                            url.toUtf8() + "\"\n";
    const ConfigLoad l = parseMonitorConfig(text, kConfigPath, kState, QStringLiteral("box7"));
    QVERIFY2(l.config, qPrintable(allErrors(l)));
    QVERIFY(l.config->mqtt);
    const MqttConfig &m = *l.config->mqtt;
    QTEST(m.tls, "tls");
    QTEST(m.host, "host");
    QTEST(m.port, "port");
    QTEST(brokerText(m), "shown");
}

void TestMonitorConfig::mqttDefaultsFromHostAndFileName() {
    const QByteArray text = "[line]\nport = \"x\"\n[[sensor]]\nname = \"a\"\naddress = 1\n";
    // Without [mqtt] the readings are only stored.
    const ConfigLoad none = parseMonitorConfig(text, kConfigPath, kState, QStringLiteral("box7"));
    QVERIFY(none.config);
    QVERIFY(!none.config->mqtt);

    const QByteArray withMqtt = text + "[mqtt]\nurl = \"mqtts://broker\"\n";
    const ConfigLoad l = parseMonitorConfig(withMqtt, kConfigPath, kState, QStringLiteral("box7"));
    QVERIFY2(l.config && l.config->mqtt, qPrintable(allErrors(l)));
    const MqttConfig &m = *l.config->mqtt;
    QCOMPARE(m.topicPrefix, QStringLiteral("qx7305t/box7/line1"));
    QCOMPARE(m.clientId, QStringLiteral("qx7305t-box7-line1"));
    QCOMPARE(m.username, QString());
    QCOMPARE(m.passwordFile, QString());
    QCOMPARE(m.caFile, QString());
    QCOMPARE(m.certFile, QString());
    QCOMPARE(m.keyFile, QString());
    QCOMPARE(m.homeAssistant, false);

    // Host and file names hold what a topic level and a discovery id may not: each such character
    // becomes '_', so the defaults always pass the checks a given value must pass.
    struct Case {
        const char *host;
        const char *config;
        const char *prefix;
        const char *clientId;
    };
    const QByteArray longHost(80, 'h');
    const Case cases[] = {
        {"box7.plant.example", "/etc/a/line.1.toml", "qx7305t/box7_plant_example/line_1",
         "qx7305t-box7_plant_example-line_1"},
        {"", "/etc/a/line1.toml", "qx7305t/localhost/line1", "qx7305t-localhost-line1"},
        {"bo x+#/7", "/etc/a/l#1.toml", "qx7305t/bo_x___7/l_1", "qx7305t-bo_x___7-l_1"},
        {"k\xc3\xbc"
         "che",
         "/etc/a/line1.toml", "qx7305t/k_che/line1", "qx7305t-k_che-line1"},
    };
    for (const Case &c : cases) {
        const ConfigLoad odd = parseMonitorConfig(withMqtt, QString::fromUtf8(c.config), kState,
                                                  QString::fromUtf8(c.host));
        QVERIFY2(odd.config && odd.config->mqtt, c.host);
        QCOMPARE(odd.config->mqtt->topicPrefix, QString::fromUtf8(c.prefix));
        QCOMPARE(odd.config->mqtt->clientId, QString::fromUtf8(c.clientId));
    }
    // A client id made of a long host name is cut to the longest the check allows.
    const ConfigLoad longName =
        parseMonitorConfig(withMqtt, kConfigPath, kState, QString::fromLatin1(longHost));
    QVERIFY(longName.config);
    QCOMPARE(longName.config->mqtt->clientId.size(), kLongestClientId);
    QVERIFY(longName.config->mqtt->clientId.startsWith(QStringLiteral("qx7305t-hhh")));
    QCOMPARE(longName.config->mqtt->topicPrefix,
             QStringLiteral("qx7305t/%1/line1").arg(QString::fromLatin1(longHost)));
}

void TestMonitorConfig::mqttExplicitValuesAreKept() {
    const ConfigLoad l = parseMonitorConfig("[line]\nport = \"x\"\n[[sensor]]\nname = \"a\"\n"
                                            "address = 1\n"
                                            "[mqtt]\n"
                                            "url = \"mqtts://broker.plant.example:8884\"\n"
                                            "topic_prefix = \"plant/hall 2/line1\"\n"
                                            "client_id = \"qx-Box_7\"\n"
                                            "username = \"logger\"\n"
                                            "password_file = \"secrets/line1.pw\"\n"
                                            "ca_file = \"/etc/ssl/plant-ca.pem\"\n"
                                            "cert_file = \"../tls/box7.crt\"\n"
                                            "key_file = \"box7.key\"\n"
                                            "home_assistant = true\n",
                                            kConfigPath, kState, QStringLiteral("box7"));
    QVERIFY2(l.config && l.config->mqtt, qPrintable(allErrors(l)));
    const MqttConfig &m = *l.config->mqtt;
    QCOMPARE(m.tls, true);
    QCOMPARE(m.host, QStringLiteral("broker.plant.example"));
    QCOMPARE(m.port, 8884);
    QCOMPARE(m.topicPrefix, QStringLiteral("plant/hall 2/line1"));
    QCOMPARE(m.clientId, QStringLiteral("qx-Box_7"));
    QCOMPARE(m.username, QStringLiteral("logger"));
    // Relative paths are the config folder's, as the store's.
    QCOMPARE(m.passwordFile, QStringLiteral("/etc/qx7305t-tool/secrets/line1.pw"));
    QCOMPARE(m.caFile, QStringLiteral("/etc/ssl/plant-ca.pem"));
    QCOMPARE(m.certFile, QStringLiteral("/etc/tls/box7.crt"));
    QCOMPARE(m.keyFile, QStringLiteral("/etc/qx7305t-tool/box7.key"));
    QCOMPARE(m.homeAssistant, true);
}

void TestMonitorConfig::longDefaultIdsStayApart() {
    // Two lines on one long-named host: their ids differ only past the 64th character.
    const QString host = QStringLiteral("plant-controller-building-7-north-wing-rack-12");
    const QByteArray text = "[line]\nport = \"x\"\n[[sensor]]\nname = \"tank-1\"\naddress = 1\n"
                            "[mqtt]\nurl = \"mqtt://broker\"\nhome_assistant = true\n";
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QStringList ids, uniqueIds;
    for (const char *config :
         {"/etc/qx7305t-tool/ph-line-01.toml", "/etc/qx7305t-tool/ph-line-02.toml"}) {
        const ConfigLoad l = parseMonitorConfig(text, QString::fromLatin1(config), kState, host);
        QVERIFY2(l.config && l.config->mqtt, qPrintable(allErrors(l)));
        const QString id = l.config->mqtt->clientId;
        QVERIFY2(id.size() <= kLongestClientId, qPrintable(id));
        QVERIFY2(id.startsWith(QStringLiteral("qx7305t-plant-controller-building-7-north-")),
                 qPrintable(id));
        // Still an id a given client_id could be.
        QVERIFY2(
            parseMonitorConfig(text + "client_id = \"" + id.toUtf8() + "\"\n", kConfigPath, kState)
                .config,
            qPrintable(id));
        ids << id;

        // The discovery unique ids the publisher makes of it.
        auto store =
            ReadingStore::open(dir.filePath(QFileInfo(QString::fromLatin1(config)).baseName()),
                               ReadingStore::Mode::ReadWrite, nullptr);
        QVERIFY(store);
        FakeSession session;
        publish::PublisherSettings settings;
        settings.prefix = l.config->mqtt->topicPrefix;
        settings.clientId = id;
        settings.homeAssistant = true;
        settings.sensors = {{QStringLiteral("tank-1"), 1}};
        publish::Publisher publisher(store->outbox(), session, settings, [](const QString &) {});
        uniqueIds << QJsonDocument::fromJson(publish::discoveryPayload(publisher.topics(),
                                                                       QStringLiteral("tank-1"),
                                                                       QStringLiteral("ph")))
                         .object()
                         .value(QStringLiteral("unique_id"))
                         .toString();
    }
    QVERIFY2(ids[0] != ids[1], qPrintable(ids.join(' ')));
    QVERIFY2(!uniqueIds[0].isEmpty() && uniqueIds[0] != uniqueIds[1],
             qPrintable(uniqueIds.join(' ')));
    // Brokers' access lists name the id: the same config on the same host gives the same id, in
    // every run and every version.
    QCOMPARE(ids[0], QStringLiteral("qx7305t-plant-controller-building-7-north-wing-rack-12--"
                                    "56bbf0bb"));
}

void TestMonitorConfig::longestNamesAndPrefixPass() {
    // The longest a name and a prefix may be, the prefix in two-byte letters.
    const QByteArray name(kLongestSensorName, 'n');
    const QByteArray prefix = QByteArray("\xc3\xa9").repeated(kLongestTopicPrefix / 2);
    const QByteArray clientId(kLongestClientId, 'c');
    const ConfigLoad l =
        load(QByteArray("[line]\nport = \"x\"\n[[sensor]]\nname = \"" + name +
                        "\"\naddress = 1\n[mqtt]\nurl = \"mqtt://broker\"\ntopic_prefix = \"" +
                        prefix + "\"\nclient_id = \"" + clientId + "\"\n")
                 .constData());
    QVERIFY2(l.config && l.config->mqtt, qPrintable(allErrors(l).left(300)));
    QCOMPARE(l.config->sensors[0].name.toUtf8(), name);
    QCOMPARE(l.config->mqtt->topicPrefix.toUtf8(), prefix);
    QCOMPARE(l.config->mqtt->clientId.toUtf8(), clientId);
}

void TestMonitorConfig::problemIsOneLine() {
    // Neither the file's name nor a key from it can end the line or forge another.
    const QString path = QStringLiteral("/tmp/a\nb.toml:1:1: forged");
    const ConfigLoad l = parseMonitorConfig(
        "[line]\nport = \"x\"\n\"k\\u001b[2J\\n\" = 1\n[[sensor]]\nname = \"a\"\naddress = 1\n",
        path, kState);
    QCOMPARE(l.errors.size(), 1);
    QCOMPARE(
        problemText(path, l.errors[0]),
        QStringLiteral("/tmp/a\\u000ab.toml:1:1: forged:3:1: unknown key 'k\\u001b[2J\\u000a' in "
                       "[line]"));
}

void TestMonitorConfig::keepAliveRange_data() {
    QTest::addColumn<QByteArray>("line"); // the keepalive line of [mqtt], if any
    QTest::addColumn<int>("seconds");     // what the session gets; 0: refused
    QTest::addColumn<QString>("message");
    QTest::newRow("not given") << QByteArray() << 30 << QString();
    QTest::newRow("5, libmosquitto's least") << QByteArray("keepalive = 5") << 5 << QString();
    QTest::newRow("3600") << QByteArray("keepalive = 3600") << 3600 << QString();
    QTest::newRow("4") << QByteArray("keepalive = 4") << 0
                       << "keepalive must be from 5 to 3600, not 4";
    QTest::newRow("3601") << QByteArray("keepalive = 3601") << 0
                          << "keepalive must be from 5 to 3600, not 3601";
    QTest::newRow("negative") << QByteArray("keepalive = -30") << 0
                              << "keepalive must be from 5 to 3600, not -30";
    QTest::newRow("in quotes") << QByteArray("keepalive = \"30\"") << 0
                               << "keepalive must be a whole number";
    QTest::newRow("a fraction") << QByteArray("keepalive = 7.5") << 0
                                << "keepalive must be a whole number";
}

void TestMonitorConfig::keepAliveRange() {
    QFETCH(QByteArray, line);
    QFETCH(int, seconds);
    QFETCH(QString, message);
    const QByteArray text = "[line]\nport = \"x\"\n[[sensor]]\nname = \"a\"\naddress = 1\n"
                            "[mqtt]\nurl = \"mqtt://broker\"\n" +
                            line + "\n";
    const ConfigLoad l = parseMonitorConfig(text, kConfigPath, kState);
    if (seconds > 0) {
        QVERIFY2(l.config && l.config->mqtt, qPrintable(allErrors(l)));
        QCOMPARE(l.config->mqtt->keepAliveSeconds, seconds);
        return;
    }
    QVERIFY(!l.config);
    QCOMPARE(l.errors.size(), 1);
    // At the value, on the line after the url.
    QCOMPARE(problemText(kConfigPath, l.errors[0]),
             QStringLiteral("%1:8:13: %2").arg(kConfigPath, message));
}

void TestMonitorConfig::backlogRateRange_data() {
    QTest::addColumn<QByteArray>("line"); // the backlog_rate line of [mqtt], if any
    QTest::addColumn<int>("rate");        // what the publishing gets; 0: refused
    QTest::addColumn<QString>("message");
    QTest::newRow("not given") << QByteArray() << 250 << QString();
    QTest::newRow("1") << QByteArray("backlog_rate = 1") << 1 << QString();
    QTest::newRow("100000") << QByteArray("backlog_rate = 100000") << 100000 << QString();
    QTest::newRow("0") << QByteArray("backlog_rate = 0") << 0
                       << "backlog_rate must be from 1 to 100000, not 0";
    QTest::newRow("100001") << QByteArray("backlog_rate = 100001") << 0
                            << "backlog_rate must be from 1 to 100000, not 100001";
}

void TestMonitorConfig::backlogRateRange() {
    QFETCH(QByteArray, line);
    QFETCH(int, rate);
    QFETCH(QString, message);
    const QByteArray text = "[line]\nport = \"x\"\n[[sensor]]\nname = \"a\"\naddress = 1\n"
                            "[mqtt]\nurl = \"mqtt://broker\"\n" +
                            line + "\n";
    const ConfigLoad l = parseMonitorConfig(text, kConfigPath, kState);
    if (rate > 0) {
        QVERIFY2(l.config && l.config->mqtt, qPrintable(allErrors(l)));
        QCOMPARE(l.config->mqtt->backlogRate, rate);
        return;
    }
    QVERIFY(!l.config);
    QCOMPARE(l.errors.size(), 1);
    QCOMPARE(problemText(kConfigPath, l.errors[0]),
             QStringLiteral("%1:8:16: %2").arg(kConfigPath, message));
}

void TestMonitorConfig::refusedUrlNeverEchoesIt() {
    // The messages about a url never repeat it: whatever it holds may be a password.
    for (const char *url : {"mqtts://logger:Xy7-secret@broker", "http://logger:Xy7-secret@broker",
                            "Xy7-secret", "mqtt://broker/Xy7-secret", "mqtt://broker:Xy7-secret",
                            "mqtt://[Xy7-secret]", "mqtt://Xy7-secret_", "mqtt://Xy7-secret@"}) {
        const ConfigLoad l = load(QByteArray("[line]\nport = \"x\"\n[[sensor]]\nname = \"a\"\n"
                                             "address = 1\n[mqtt]\nurl = \"")
                                      .append(url)
                                      .append("\"\n")
                                      .constData());
        QVERIFY2(!l.config, url);
        QVERIFY2(!allErrors(l).contains(QStringLiteral("Xy7")), qPrintable(allErrors(l)));
    }
}

void TestMonitorConfig::stateFolderOfAConfig_data() {
    QTest::addColumn<StateFolderSources>("sources");
    QTest::addColumn<QString>("configPath");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("usersOwn");
    const QString data = QStringLiteral("/home/u/.local/share");
    const QString user = data + QStringLiteral("/qx7305t-tool");
    const QString service = QStringLiteral("/var/lib/qx7305t-tool");
    const StateFolderSources byHand{{}, data, QStringLiteral("/"), false};
    StateFolderSources writer = byHand;
    writer.writer = true;
    StateFolderSources mounted = byHand;
    mounted.root = QStringLiteral("/mnt/box");
    // The service: systemd's folder, whatever the config (its first when the unit names several).
    QTest::newRow("systemd") << StateFolderSources{"/var/lib/x", data, "/", true}
                             << "/home/u/line1.toml"
                             << "/var/lib/x" << false;
    QTest::newRow("systemd lists several")
        << StateFolderSources{"/var/lib/a:/var/lib/b", data, "/", false}
        << "/etc/qx7305t-tool/line1.toml"
        << "/var/lib/a" << false;
    // By hand: a config the service runs has the service's store.
    QTest::newRow("the service's config")
        << byHand << "/etc/qx7305t-tool/line1.toml" << service << false;
    QTest::newRow("named another way")
        << byHand << "/etc/./qx7305t-tool/../qx7305t-tool/line1.toml" << service << false;
    QTest::newRow("a box's disk mounted") << mounted << "/mnt/box/etc/qx7305t-tool/line1.toml"
                                          << "/mnt/box/var/lib/qx7305t-tool" << false;
    // Any other config, and a monitor run by hand: the user's own folder.
    QTest::newRow("a monitor run by hand")
        << writer << "/etc/qx7305t-tool/line1.toml" << user << true;
    QTest::newRow("in a subfolder") << byHand << "/etc/qx7305t-tool/old/line1.toml" << user << true;
    QTest::newRow("a folder with the same start")
        << byHand << "/etc/qx7305t-tool-old/line1.toml" << user << true;
    QTest::newRow("the host's folder, the root elsewhere")
        << mounted << "/etc/qx7305t-tool/line1.toml" << user << true;
    QTest::newRow("the user's config") << byHand << "/home/u/line1.toml" << user << true;
}

void TestMonitorConfig::stateFolderOfAConfig() {
    QFETCH(StateFolderSources, sources);
    QFETCH(QString, configPath);
    QFETCH(QString, folder);
    QFETCH(bool, usersOwn);
    const StateFolder state = stateFolder(configPath, sources);
    QCOMPARE(state.path, folder);
    QCOMPARE(state.usersOwn, usersOwn);
}

void TestMonitorConfig::exchangeTimeFromFramesAndSilences() {
    // 23 bytes at 10 bits, two 3.5-character silences (1.75 ms each above 19200) and 5 ms
    // turnaround.
    QCOMPARE(exchangeMicroseconds(9600), 23958 + 2 * 3645 + 5000);
    QCOMPARE(exchangeMicroseconds(19200), 11979 + 2 * 1822 + 5000);
    QCOMPARE(exchangeMicroseconds(115200), 1996 + 2 * 1750 + 5000);
}

void TestMonitorConfig::warnsWhenTheLineIsOverbooked() {
    // At 9600 baud a poll takes 36.2 ms: two sensors at 100 ms ask 72% of the line, a third at
    // 250 ms tips it over 80%; at 19200 the same three ask 49%.
    const char *two = "[line]\nport = \"x\"\n"
                      "[[sensor]]\nname = \"a\"\naddress = 1\ninterval_ms = 100\n"
                      "[[sensor]]\nname = \"b\"\naddress = 2\ninterval_ms = 100\n";
    const ConfigLoad ok = load(two);
    QVERIFY(ok.config);
    QVERIFY(qAbs(lineLoad(*ok.config).value_or(0) - 0.72496) < 1e-4);
    QVERIFY(!lineLoadWarning(*ok.config));
    QVERIFY(!lineLoadUnknown(*ok.config));

    const QByteArray three =
        QByteArray(two) + "[[sensor]]\nname = \"c\"\naddress = 3\ninterval_ms = 250\n";
    const ConfigLoad over = parseMonitorConfig(three, kConfigPath, kState);
    QVERIFY(over.config);
    QVERIFY(over.errors.isEmpty()); // a warning, not an error
    const auto warning = lineLoadWarning(*over.config);
    QVERIFY(warning);
    QVERIFY2(warning->contains(QStringLiteral("87%")) && warning->contains(QStringLiteral("9600")),
             qPrintable(*warning));

    const ConfigLoad faster = parseMonitorConfig(
        QByteArray(three).replace("[line]\n", "[line]\nbaud = 19200\n"), kConfigPath, kState);
    QVERIFY(faster.config);
    QVERIFY(!lineLoadWarning(*faster.config));

    // Behind a gateway the serial side's rate is the config's rs485_baud, or not known at all.
    const QByteArray gateway = QByteArray(three).replace("port = \"x\"", "port = \"tcp://gw1\"");
    const ConfigLoad unknown = parseMonitorConfig(gateway, kConfigPath, kState);
    QVERIFY(unknown.config);
    QVERIFY(!lineLoad(*unknown.config));
    QVERIFY(!lineLoadWarning(*unknown.config));
    const auto unknownText = lineLoadUnknown(*unknown.config);
    QVERIFY(unknownText && unknownText->contains(QStringLiteral("rs485_baud")));
    const ConfigLoad slow =
        parseMonitorConfig(QByteArray(gateway).replace("[line]\n", "[line]\nrs485_baud = 9600\n"),
                           kConfigPath, kState);
    QVERIFY(slow.config);
    QVERIFY(!lineLoadUnknown(*slow.config));
    const auto slowWarning = lineLoadWarning(*slow.config);
    QVERIFY(slowWarning);
    QVERIFY2(slowWarning->contains(QStringLiteral("87% of the line's time at 9600 baud behind "
                                                  "the gateway")),
             qPrintable(*slowWarning));
    const ConfigLoad fast =
        parseMonitorConfig(QByteArray(gateway).replace("[line]\n", "[line]\nrs485_baud = 19200\n"),
                           kConfigPath, kState);
    QVERIFY(fast.config);
    QVERIFY(!lineLoadWarning(*fast.config) && !lineLoadUnknown(*fast.config));
}

QTEST_APPLESS_MAIN(TestMonitorConfig)
#include "tst_monitorconfig.moc"
