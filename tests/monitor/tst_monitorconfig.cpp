// The monitor's config read from TOML text: every fault with its line and column, the defaults
// of a minimal file, and the warning when the sensors ask more of the line than it carries.
#include "monitor/MonitorConfig.h"

#include <QTest>

using namespace monitor;

namespace {

// The folder anchors relative store paths, and the base name line1 names the default store file.
const QString kConfigPath = QStringLiteral("/etc/qx7305t-tool/line1.toml");
// State folder passed to the parser; the default store file is placed in it.
const QString kState = QStringLiteral("/var/lib/qx7305t-tool");

// Parses with the fixed path and state folder, as most cases here do.
ConfigLoad load(const char *text) {
    return parseMonitorConfig(QByteArray(text), kConfigPath, kState);
}

// Joins every error in the "path:line:column: message" form that problemText produces, one per
// line, for failure output and whole-text comparison.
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
    void stateFolderFromSystemdOrUserData();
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
    // Unknown keys are reported at column 1, where the key starts; value faults point at the
    // value, which is column 8 after "baud = ".
    QTest::newRow("unknown key in [line]")
        << good("parity = \"N\"", "") << 3 << 1 << "unknown key 'parity' in [line]";
    QTest::newRow("baud as a string")
        << good("baud = \"9600\"", "") << 3 << 8 << "baud must be one of";
    QTest::newRow("baud not offered") << good("baud = 9601", "") << 3 << 8
                                      << "baud must be one of 1200, 2400, 4800, 9600, 14400, "
                                         "19200, 38400, 57600, 115200";
    // A number far beyond int range still gets the baud message.
    QTest::newRow("huge baud") << good("baud = 99999999999", "") << 3 << 8 << "baud must be one of";
    // "timeout_ms = " is 13 characters, so the value starts at column 14.
    QTest::newRow("timeout too short")
        << good("timeout_ms = 9", "") << 3 << 14 << "timeout_ms must be from 10 to 60000, not 9";
    QTest::newRow("negative retries")
        << good("retries = -1", "") << 3 << 11 << "retries must be from 0 to 10, not -1";
    QTest::newRow("offline_after zero") << good("offline_after = 0", "") << 3 << 17
                                        << "offline_after must be from 1 to 1000, not 0";
    // An empty string is a string but names no port; the column is still the value's.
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
    // A missing sensor list is likewise reported at the start of the file.
    QTest::newRow("no sensor") << QByteArray("[line]\nport = \"/dev/ttyUSB0\"\n") << 1 << 1
                               << "no [[sensor]]";
    QTest::newRow("[sensor] not [[sensor]]")
        << QByteArray("[line]\nport = \"/dev/ttyUSB0\"\n[sensor]\nname = \"a\"\naddress = 1\n") << 3
        << 1 << "sensor must be a list of [[sensor]] tables";
    QTest::newRow("unknown table")
        << good("", "[mqtt]\nhost = \"x\"\n") << 7 << 2 << "unknown key 'mqtt'";
    QTest::newRow("unknown key in [store]")
        << good("", "[store]\nkeep = 3\n") << 8 << 1 << "unknown key 'keep' in [store]";
    // "keep_days = " is 12 characters, so the value starts at column 13.
    QTest::newRow("keep_days zero") << good("", "[store]\nkeep_days = 0\n") << 8 << 13
                                    << "keep_days must be from 1 to 36500, not 0";
    QTest::newRow("max_mb as a string")
        << good("", "[store]\nmax_mb = \"500\"\n") << 8 << 10 << "max_mb must be a whole number";
    QTest::newRow("store path empty")
        << good("", "[store]\npath = \"\"\n") << 8 << 8 << "path must name a file";
    QTest::newRow("unknown key in [[sensor]]")
        << good("", "station = 2\n") << 7 << 1 << "unknown key 'station' in [[sensor]]";
    // 1000.0 is refused although its value is whole: only integers pass.
    QTest::newRow("interval as a float")
        << good("", "interval_ms = 1000.0\n") << 7 << 15 << "interval_ms must be a whole number";
    // 100 and 86400000 are the bounds; explicitValuesAreKept shows both accepted.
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
    // A missing key is reported at its [[sensor]] header.
    QTest::newRow("no address") << sensor("name = \"a\"\n") << 3 << 1
                                << "[[sensor]] has no address";
    QTest::newRow("no name") << sensor("address = 1\n") << 3 << 1 << "[[sensor]] has no name";
    // Names with '-' and '_' pass in minimalFileTakesDefaults; a space, a dot or an empty name is
    // refused at the value.
    QTest::newRow("name with a space") << sensor("name = \"tank 1\"\naddress = 1\n") << 4 << 8
                                       << "name 'tank 1' may hold only letters, digits";
    QTest::newRow("name with a dot")
        << sensor("name = \"a.b\"\naddress = 1\n") << 4 << 8 << "name 'a.b' may hold only letters";
    QTest::newRow("empty name") << sensor("name = \"\"\naddress = 1\n") << 4 << 8
                                << "name '' may hold only letters";
    QTest::newRow("duplicate name")
        << sensor("name = \"a\"\naddress = 1\n[[sensor]]\nname = \"a\"\naddress = 2\n") << 7 << 8
        << "name 'a' is already used on line 4";
    QTest::newRow("duplicate address")
        << sensor("name = \"a\"\naddress = 7\n[[sensor]]\nname = \"b\"\naddress = 7\n") << 8 << 11
        << "address 7 is already used on line 5";
    // Errors of the TOML itself come from the library, with its position.
    QTest::newRow("unquoted string") << QByteArray("[line]\nport = /dev/ttyUSB0\n") << 2 << 8 << "";
    // The library's wording is not compared, but refusesWithPosition still demands a non-empty
    // message.
    QTest::newRow("key given twice")
        << QByteArray("[line]\nport = \"a\"\nport = \"b\"\n") << 3 << 8 << "";
}

void TestMonitorConfig::refusesWithPosition() {
    QFETCH(QByteArray, text);
    QFETCH(int, line);
    QFETCH(int, column);
    QFETCH(QString, message);
    const ConfigLoad l = parseMonitorConfig(text, kConfigPath, kState);
    // A refused file yields no config at all, not a partial one.
    QVERIFY(!l.config);
    // Each row holds exactly one fault, so any extra error fails the row.
    QCOMPARE(l.errors.size(), 1);
    // Only the prefix given by the row is checked; every error is printed on failure.
    QVERIFY2(l.errors[0].message.startsWith(message), qPrintable(allErrors(l)));
    // Needed because startsWith("") passes for any message, even an empty one.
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
    // On failure the errors are printed.
    QVERIFY2(l.config, qPrintable(allErrors(l)));
    const MonitorConfig &c = *l.config;
    QCOMPARE(c.line.port, QStringLiteral("COM3"));
    // Values absent from the file take these defaults: 9600 baud, 300 ms timeout, 1 retry,
    // offline_after 3, 90 days, 500 MB and a 1000 ms interval.
    QCOMPARE(c.line.baud, 9600);
    QCOMPARE(c.line.timeoutMs, 300);
    QCOMPARE(c.line.retries, 1);
    QCOMPARE(c.line.offlineAfter, 3);
    // The default store file is the state folder plus the config's base name, line1, with .sqlite.
    QCOMPARE(c.store.path, QStringLiteral("/var/lib/qx7305t-tool/line1.sqlite"));
    QCOMPARE(c.store.keepDays, 90);
    QCOMPARE(c.store.maxMb, 500);
    QCOMPARE(int(c.sensors.size()), 2);
    QCOMPARE(c.sensors[0].name, QStringLiteral("tank-1"));
    QCOMPARE(c.sensors[0].address, 1);
    QCOMPARE(c.sensors[0].intervalMs, 1000);
    QCOMPARE(c.sensors[1].name, QStringLiteral("Tank_2"));
    // 247, the top address, is accepted.
    QCOMPARE(c.sensors[1].address, 247);
    // Only the last suffix goes: a.b.toml keeps a.b.
    const ConfigLoad dotted = parseMonitorConfig(
        "[line]\nport = \"x\"\n[[sensor]]\nname = \"a\"\naddress = 1\n", "conf/a.b.toml", kState);
    QVERIFY(dotted.config);
    // Only the final .toml suffix is dropped, and the conf/ folder plays no part in the default
    // path.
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
    // Every bound is given at its edge and accepted: timeout 10, retries 0, offline_after 1000,
    // keep_days 36500, max_mb 1, and intervals of 100 and 86400000.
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

void TestMonitorConfig::stateFolderFromSystemdOrUserData() {
    const QString data = QStringLiteral("/home/u/.local/share");
    // A state folder that is set is used as given.
    QCOMPARE(stateFolder("/var/lib/qx7305t-tool", data), QStringLiteral("/var/lib/qx7305t-tool"));
    // systemd lists several state folders with ':' when the unit names several.
    QCOMPARE(stateFolder("/var/lib/a:/var/lib/b", data), QStringLiteral("/var/lib/a"));
    // With none set, the program's own folder under the user data folder is used.
    QCOMPARE(stateFolder("", data), QStringLiteral("/home/u/.local/share/qx7305t-tool"));
}

void TestMonitorConfig::exchangeTimeFromFramesAndSilences() {
    // 23 bytes at 11 bits, two 3.5-character silences (1.75 ms each above 19200) and 5 ms
    // turnaround.
    QCOMPARE(exchangeMicroseconds(9600), 26354 + 2 * 4010 + 5000);
    QCOMPARE(exchangeMicroseconds(19200), 13177 + 2 * 2005 + 5000);
    // At 115200 a 3.5-character silence would be about 334 µs, so the fixed 1750 µs applies.
    QCOMPARE(exchangeMicroseconds(115200), 2196 + 2 * 1750 + 5000);
}

void TestMonitorConfig::warnsWhenTheLineIsOverbooked() {
    // At 9600 baud a poll takes 39.4 ms: two sensors at 100 ms ask 79% of the line, a third at
    // 1 s tips it over 80%; at 19200 the same three ask 47%.
    const char *two = "[line]\nport = \"x\"\n"
                      "[[sensor]]\nname = \"a\"\naddress = 1\ninterval_ms = 100\n"
                      "[[sensor]]\nname = \"b\"\naddress = 2\ninterval_ms = 100\n";
    const ConfigLoad ok = load(two);
    QVERIFY(ok.config);
    // Two sensors at 100 ms: 2 × 39374 / 100000 = 0.78748, below the warning threshold.
    QVERIFY(qAbs(lineLoad(*ok.config) - 0.78748) < 1e-4);
    QVERIFY(!lineLoadWarning(*ok.config));

    // The third sensor takes the default 1000 ms interval and adds 39374 / 1000000 = 0.039374, for
    // 0.826854, shown as 83%.
    const QByteArray three = QByteArray(two) + "[[sensor]]\nname = \"c\"\naddress = 3\n";
    const ConfigLoad over = parseMonitorConfig(three, kConfigPath, kState);
    QVERIFY(over.config);
    QVERIFY(over.errors.isEmpty()); // a warning, not an error
    const auto warning = lineLoadWarning(*over.config);
    QVERIFY(warning);
    // The warning names both the load and the baud rate behind it.
    QVERIFY2(warning->contains(QStringLiteral("83%")) && warning->contains(QStringLiteral("9600")),
             qPrintable(*warning));

    // At 19200 a poll takes 22187 µs: 2 × 0.22187 + 0.022187 = 0.465927, about 47%, so no warning.
    const ConfigLoad faster = parseMonitorConfig(
        QByteArray(three).replace("[line]\n", "[line]\nbaud = 19200\n"), kConfigPath, kState);
    QVERIFY(faster.config);
    QVERIFY(!lineLoadWarning(*faster.config));
}

QTEST_APPLESS_MAIN(TestMonitorConfig)
#include "tst_monitorconfig.moc"
