// history run as the real program over a store this test fills: the filters, the three ways of
// showing rows, the faults of usage and of the store, and that it reads without writing.
#include "store/ReadingStore.h"
#include "tests/cli/CliHarness.h"
#include "tests/support/StoreRows.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <optional>
#include <utility>
#include <vector>

using store::ReadingStore;

namespace {

constexpr qint64 kT0 = 1797148800000; // 2026-12-13T08:00:00.000Z
const QString kQuotedError = QStringLiteral("exception 2 \"illegal data address\", 2");
// Every character a JSON or CSV writer must take care of.
const QString kOddError = QStringLiteral("odd \\ \t\r\n \x01\x7f \u00e9\u6e29 %1 \"q\", end");

QByteArray contentOf(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// "sensor:seq" of each JSON line, in order.
QStringList rowKeys(const QString &jsonLines) {
    QStringList keys;
    static const QRegularExpression key(
        QStringLiteral("\"sensor\":\"([^\"]*)\",\"seq\":(\\d+),\"address\":\\d+"));
    for (const QString &line : jsonLines.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch m = key.match(line);
        keys << (m.hasMatch() ? m.captured(1) + QLatin1Char(':') + m.captured(2) : line);
    }
    return keys;
}

// Environment variables set or unset for the programs run meanwhile, put back at the end.
class EnvironmentFor {
public:
    ~EnvironmentFor() {
        for (auto it = m_saved.crbegin(); it != m_saved.crend(); ++it)
            it->second ? qputenv(it->first, *it->second) : qunsetenv(it->first);
    }
    void set(const char *name, const QString &value) {
        save(name);
        qputenv(name, QFile::encodeName(value));
    }
    void unset(const char *name) {
        save(name);
        qunsetenv(name);
    }

private:
    void save(const char *name) {
        m_saved.push_back({name, qEnvironmentVariableIsSet(name)
                                     ? std::optional<QByteArray>(qgetenv(name))
                                     : std::nullopt});
    }
    std::vector<std::pair<const char *, std::optional<QByteArray>>> m_saved;
};

} // namespace

class TstCliHistory : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void filtersPickTheRows_data();
    void filtersPickTheRows();
    void jsonLinesHoldRealUnitsOrTheError();
    void csvHasWatchsColumnsThenSensorAndSeq();
    void tableSummarisesEachSensor();
    void usageAndStoreFaults_data();
    void usageAndStoreFaults();
    void configFindsTheStoreAsTheMonitorDoes();
    void byHandFindsTheServicesStore();
    void readsBesideAWriterAndLeavesAClosedStoreAsItWas();
    void failedWritesToStdoutExitOne_data();
    void failedWritesToStdoutExitOne();

private:
    CliRun history(const QStringList &args) {
        return runCliProgram(QStringList{QStringLiteral("history")} + args);
    }
    QTemporaryDir m_dir;
    QString m_store;
};

void TstCliHistory::initTestCase() {
    QVERIFY(m_dir.isValid());
    qputenv("STATE_DIRECTORY", QFile::encodeName(m_dir.filePath(QStringLiteral("state"))));
    QVERIFY(QDir(m_dir.path()).mkdir(QStringLiteral("state")));
    m_store = m_dir.filePath(QStringLiteral("state/line1.sqlite"));
    QString error;
    auto store = ReadingStore::open(m_store, ReadingStore::Mode::ReadWrite, &error);
    QVERIFY2(store, qPrintable(error));
    // Two good rows and an error of tank-1, a good row and an error of tank-2, only an error of
    // tank-3, interleaved in time.
    QVERIFY(appendRow(*store, kT0, "tank-1", 1, SensorRecord{742, 742, 2500, 100}, {}));
    QVERIFY(appendRow(*store, kT0 + 500, "tank-2", 2, SensorRecord{401, -150, -5, 106}, {}));
    QVERIFY(appendRow(*store, kT0 + 1000, "tank-1", 1, std::nullopt,
                      QStringLiteral("no reply, 300 ms")));
    QVERIFY(appendRow(*store, kT0 + 1500, "tank-2", 2, std::nullopt, kQuotedError));
    QVERIFY(appendRow(*store, kT0 + 2000, "tank-1", 1, SensorRecord{750, 750, 2512, 100}, {}));
    QVERIFY(appendRow(*store, kT0 + 3000, "tank-3", 5, std::nullopt, kOddError));
}

void TstCliHistory::filtersPickTheRows_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("rows");
    const QStringList all{"tank-1:1", "tank-2:1", "tank-1:2", "tank-2:2", "tank-1:3", "tank-3:1"};
    QTest::newRow("all") << QStringList{} << all;
    QTest::newRow("one sensor") << QStringList{"--sensor", "tank-2"}
                                << QStringList{"tank-2:1", "tank-2:2"};
    QTest::newRow("a sensor without rows") << QStringList{"--sensor", "tank-9"} << QStringList{};
    QTest::newRow("since, inclusive")
        << QStringList{"--since", "2026-12-13T08:00:01Z"}
        << QStringList{"tank-1:2", "tank-2:2", "tank-1:3", "tank-3:1"};
    QTest::newRow("until with an offset, inclusive")
        << QStringList{"--until", "2026-12-13T09:00:01+01:00"}
        << QStringList{"tank-1:1", "tank-2:1", "tank-1:2"};
    QTest::newRow("negative offset with a fraction")
        << QStringList{"--since", "2026-12-13T02:30:00.501-05:30"}
        << QStringList{"tank-1:2", "tank-2:2", "tank-1:3", "tank-3:1"};
    QTest::newRow("both, and a sensor") << QStringList{"--since",  "2026-12-13T08:00:00.5Z",
                                                       "--until",  "2026-12-13T08:00:02.000Z",
                                                       "--sensor", "tank-1"}
                                        << QStringList{"tank-1:2", "tank-1:3"};
    // Finer than a millisecond: the range shrinks to whole milliseconds inside it.
    QTest::newRow("since rounds up")
        << QStringList{"--since", "2026-12-13T08:00:00.5001Z", "--until", "2026-12-13T08:00:01Z"}
        << QStringList{"tank-1:2"};
    QTest::newRow("until rounds down")
        << QStringList{"--since", "2026-12-13T08:00:00Z", "--until", "2026-12-13T08:00:00.4999Z"}
        << QStringList{"tank-1:1"};
    // Equal times select the rows of that millisecond; equal times finer than a millisecond
    // select none (no stored time lies between them), and neither is a reversed range.
    QTest::newRow("equal times") << QStringList{"--since", "2026-12-13T08:00:00.500Z", "--until",
                                                "2026-12-13T09:00:00.5+01:00"}
                                 << QStringList{"tank-2:1"};
    QTest::newRow("equal times finer than a millisecond")
        << QStringList{"--since", "2026-12-13T08:00:00.5004Z", "--until",
                       "2026-12-13T08:00:00.500400Z"}
        << QStringList{};
    QTest::newRow("lower-case t and z, comma fraction")
        << QStringList{"--since", "2026-12-13t08:00:02,0z"} << QStringList{"tank-1:3", "tank-3:1"};
}

void TstCliHistory::filtersPickTheRows() {
    QFETCH(QStringList, args);
    QFETCH(QStringList, rows);
    const CliRun run = history(QStringList{"--store", m_store, "--json"} + args);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(rowKeys(run.out), rows);
}

void TstCliHistory::jsonLinesHoldRealUnitsOrTheError() {
    // The keys and numbers of the broker's state payload, with the sensor after the time.
    const CliRun first = history({"--store", m_store, "--json", "--until", "2026-12-13T08:00:00Z"});
    QCOMPARE(first.exitCode, 0);
    QCOMPARE(
        first.out,
        QStringLiteral(R"({"time":"2026-12-13T08:00:00.000Z","sensor":"tank-1","seq":1,)"
                       R"("address":1,"ph":7.42,"raw":742,"temperature":25.0,"coefficient":1.0})"
                       "\n"));

    const CliRun run = history({"--store", m_store, "--json", "--sensor", "tank-2"});
    QCOMPARE(run.exitCode, 0);
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(
        lines,
        (QStringList{R"({"time":"2026-12-13T08:00:00.500Z","sensor":"tank-2","seq":1,"address":2,)"
                     R"("ph":4.01,"raw":-150,"temperature":-0.05,"coefficient":1.06})",
                     R"({"time":"2026-12-13T08:00:01.500Z","sensor":"tank-2","seq":2,"address":2,)"
                     R"("error":"exception 2 \"illegal data address\", 2"})"}));

    // Whatever an error holds comes back from a JSON reader as it was stored.
    const CliRun odd = history({"--store", m_store, "--json", "--sensor", "tank-3"});
    QCOMPARE(odd.exitCode, 0);
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(odd.out.trimmed().toUtf8(), &parseError);
    QVERIFY2(doc.isObject(), qPrintable(parseError.errorString() + ": " + odd.out));
    QCOMPARE(doc.object().value("error").toString(), kOddError);
    // Qt's reader takes raw control characters; JSON does not.
    QVERIFY2(!odd.out.trimmed().contains(QRegularExpression(QStringLiteral("[\\x00-\\x1f]"))),
             qPrintable(odd.out));
    QCOMPARE(doc.object().value("seq").toInt(), 1);
}

void TstCliHistory::csvHasWatchsColumnsThenSensorAndSeq() {
    const QString csv = m_dir.filePath(QStringLiteral("out.csv"));
    const CliRun run = history({"--store", m_store, "--csv", csv, "--since", "2026-12-13T08:00:01Z",
                                "--until", "2026-12-13T08:00:02Z"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QString());
    const QStringList lines =
        QString::fromUtf8(contentOf(csv)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[0],
             QStringLiteral("timestamp,address,ph,raw,temperature,coefficient,error,sensor,seq"));
    // The time as watch writes it: local, with its offset, to the millisecond.
    auto timeOf = [](const QString &line) {
        return QDateTime::fromString(line.section(QLatin1Char(','), 0, 0), Qt::ISODateWithMs)
            .toMSecsSinceEpoch();
    };
    QCOMPARE(timeOf(lines[1]), kT0 + 1000);
    QCOMPARE(lines[1].section(QLatin1Char(','), 1),
             QStringLiteral("1,,,,,\"no reply, 300 ms\",tank-1,2"));
    QCOMPARE(timeOf(lines[2]), kT0 + 1500);
    QCOMPARE(lines[2].section(QLatin1Char(','), 1),
             QStringLiteral("2,,,,,\"exception 2 \"\"illegal data address\"\", 2\",tank-2,2"));
    QCOMPARE(timeOf(lines[3]), kT0 + 2000);
    QCOMPARE(lines[3].section(QLatin1Char(','), 1),
             QStringLiteral("1,7.50,750,25.12,1.000,,tank-1,3"));

    // Appended as watch appends: no second header; a field with a line break stays one field.
    QCOMPARE(history({"--store", m_store, "--csv", csv, "--sensor", "tank-3"}).exitCode, 0);
    const QString all = QString::fromUtf8(contentOf(csv));
    QCOMPARE(all.count(QStringLiteral("timestamp,")), 1);
    QString quoted = kOddError;
    quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    QVERIFY2(all.endsWith(QStringLiteral(",5,,,,,\"%1\",tank-3,1\r\n").arg(quoted)),
             qPrintable(all));
}

void TstCliHistory::tableSummarisesEachSensor() {
    const CliRun run = history({"--store", m_store});
    QCOMPARE(run.exitCode, 0);
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 4);
    QVERIFY2(lines[0].startsWith(QStringLiteral("sensor")), qPrintable(run.out));
    auto cells = [](const QString &line) {
        return line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    };
    const auto at = [](qint64 ms) {
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms);
        return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs);
    };
    // sensor, first, last, rows, errors, pH min, mean, max; the mean over good rows only.
    QCOMPARE(cells(lines[1]),
             (QStringList{"tank-1", at(kT0), at(kT0 + 2000), "3", "1", "7.42", "7.46", "7.50"}));
    QCOMPARE(cells(lines[2]), (QStringList{"tank-2", at(kT0 + 500), at(kT0 + 1500), "2", "1",
                                           "4.01", "4.01", "4.01"}));
    // No good row: the pH columns stay empty.
    QCOMPARE(cells(lines[3]), (QStringList{"tank-3", at(kT0 + 3000), at(kT0 + 3000), "1", "1"}));

    const CliRun none = history({"--store", m_store, "--sensor", "tank-9"});
    QCOMPARE(none.exitCode, 0);
    QCOMPARE(none.out, QString());
    QCOMPARE(none.err.trimmed(), QStringLiteral("no rows"));
}

void TstCliHistory::usageAndStoreFaults_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    const QString store = m_dir.filePath(QStringLiteral("state/line1.sqlite"));
    QTest::newRow("no source") << QStringList{"--json"} << 2 << "one of --config FILE and --store";
    QTest::newRow("two sources") << QStringList{"--store", store, "--config", store} << 2
                                 << "one of --config FILE and --store";
    QTest::newRow("csv and json") << QStringList{"--store", store, "--csv", "x.csv", "--json"} << 2
                                  << "not both";
    QTest::newRow("no zone") << QStringList{"--store", store, "--since", "2026-12-13T08:00:00"} << 2
                             << "--since must be an ISO 8601 time";
    QTest::newRow("no such day") << QStringList{"--store", store, "--until", "2026-02-29T08:00:00Z"}
                                 << 2 << "--until must be an ISO 8601 time";
    QTest::newRow("hour 24") << QStringList{"--store", store, "--since", "2026-12-13T24:00:00Z"}
                             << 2 << "--since must be";
    QTest::newRow("date only") << QStringList{"--store", store, "--since", "2026-12-13"} << 2
                               << "--since must be";
    QTest::newRow("since after until within a millisecond")
        << QStringList{"--store", store,
                       "--since", "2026-12-13T08:00:00.0002Z",
                       "--until", "2026-12-13T08:00:00.0001Z"}
        << 2 << "is after --until";
    QTest::newRow("empty sensor name")
        << QStringList{"--store", store, "--sensor", ""} << 2 << "--sensor must name a sensor";
    QTest::newRow("since after until") << QStringList{"--store", store,
                                                      "--since", "2026-12-13T08:00:01Z",
                                                      "--until", "2026-12-13T08:00:00Z"}
                                       << 2 << "is after --until";
    QTest::newRow("no store") << QStringList{"--store", m_dir.filePath("none.sqlite")} << 1
                              << "no store there";
    QTest::newRow("a folder") << QStringList{"--store", m_dir.path()} << 1 << "not a regular file";
    QTest::newRow("not a store") << QStringList{"--store", QStringLiteral(QX_CLI_PATH)} << 1
                                 << "cannot read the store";
}

void TstCliHistory::usageAndStoreFaults() {
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    const CliRun run = history(args);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, exitCode);
    QCOMPARE(run.out, QString());
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QVERIFY(!QFileInfo::exists(m_dir.filePath("none.sqlite")));
}

void TstCliHistory::configFindsTheStoreAsTheMonitorDoes() {
    // No [store]: <state folder>/<config base name>.sqlite, the state folder $STATE_DIRECTORY.
    const QString config = m_dir.filePath(QStringLiteral("line1.toml"));
    {
        QFile f(config);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[line]\nport = \"/dev/ttyUSB0\"\n[[sensor]]\nname = \"tank-1\"\naddress = 1\n");
    }
    const CliRun run =
        runCliProgram({"history", "--config", config, "--json", "--sensor", "tank-3"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(rowKeys(run.out), QStringList{"tank-3:1"});

    // A config whose store is not there yet: said plainly, and nothing made.
    const QString other = m_dir.filePath(QStringLiteral("line2.toml"));
    QVERIFY(QFile::copy(config, other));
    const CliRun missing = runCliProgram({"history", "--config", other});
    QCOMPARE(missing.exitCode, 1);
    QVERIFY2(missing.err.contains(m_dir.filePath("state/line2.sqlite") + ": no store there"),
             qPrintable(missing.err));
    QVERIFY(!QFileInfo::exists(m_dir.filePath("state/line2.sqlite")));

    // A faulty config: its faults with their positions, exit 2.
    const QString bad = m_dir.filePath(QStringLiteral("bad.toml"));
    {
        QFile f(bad);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[line]\nport = \"/dev/ttyUSB0\"\nbaud = 9601\n");
    }
    const CliRun faulty = runCliProgram({"history", "--config", bad});
    QCOMPARE(faulty.exitCode, 2);
    QVERIFY2(faulty.err.contains(bad + ":3:8: baud must be one of"), qPrintable(faulty.err));
}

void TstCliHistory::byHandFindsTheServicesStore() {
    // The unit names the config by its instance and has systemd make its state folder.
    const QString unit = QString::fromUtf8(contentOf(QStringLiteral(QX_SERVICE_UNIT)));
    const auto value = [&unit](const char *pattern) {
        return QRegularExpression(QLatin1String(pattern), QRegularExpression::MultilineOption)
            .match(unit)
            .captured(1);
    };
    const QString configOfUnit = value("^ExecStart=.* --config (/\\S+)$");
    const QString stateDirectory = value("^StateDirectory=(\\S+)$");
    QVERIFY2(configOfUnit.contains("%i") && !stateDirectory.isEmpty(), qPrintable(unit));
    // A box's disk of its own, the service's folders in it.
    const QString root = m_dir.filePath(QStringLiteral("box"));
    const QString config = root + QString(configOfUnit).replace("%i", "line3");
    const QString state = root + QStringLiteral("/var/lib/") + stateDirectory;
    QVERIFY(QDir().mkpath(QFileInfo(config).absolutePath()) && QDir().mkpath(state));
    {
        QFile f(config);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(
            QStringLiteral("[line]\nport = \"%1\"\n[[sensor]]\nname = \"tank-7\"\naddress = 7\n")
                .arg(m_dir.filePath(QStringLiteral("no-port")))
                .toUtf8());
    }
    EnvironmentFor environment;
    environment.set("QX7305T_SYSTEM_ROOT", root);
    environment.set("HOME", m_dir.filePath(QStringLiteral("home")));
    environment.unset("XDG_DATA_HOME");

    // Where the service keeps the readings: the config read as the unit has it read.
    environment.set("STATE_DIRECTORY", state);
    const QString store = state + QStringLiteral("/line3.sqlite");
    const QString keptThere = QStringLiteral("readings kept in %1\n").arg(store);
    const CliRun service = runCliProgram({"monitor", "--config", config, "--check"});
    QCOMPARE(service.exitCode, 0);
    QVERIFY2(service.out.contains(keptThere), qPrintable(service.out));
    {
        QString error;
        auto writer = ReadingStore::open(store, ReadingStore::Mode::ReadWrite, &error);
        QVERIFY2(writer, qPrintable(error));
        QVERIFY(appendRow(*writer, kT0, "tank-7", 7, SensorRecord{700, 700, 2500, 100}, {}));
    }

    // By hand, without systemd's variable: the same store.
    environment.unset("STATE_DIRECTORY");
    const CliRun check = runCliProgram({"monitor", "--config", config, "--check"});
    QCOMPARE(check.exitCode, 0);
    QVERIFY2(check.out.contains(keptThere), qPrintable(check.out));
    const CliRun rows = runCliProgram({"history", "--config", config, "--json"});
    QVERIFY2(rows.exitCode == 0, qPrintable(rows.err));
    QCOMPARE(rowKeys(rows.out), QStringList{"tank-7:1"});

    // A monitor started by hand writes a store of its own: the files it made in the service's
    // folder would be this user's, and could lock the service out of them.
    QProcess monitor;
    monitor.start(QStringLiteral(QX_CLI_PATH), {"monitor", "--config", config});
    QString log;
    QVERIFY2(waitUntil(
                 [&] {
                     log += QString::fromUtf8(monitor.readAllStandardError());
                     return log.contains(QStringLiteral("readings kept in"));
                 },
                 20000),
             qPrintable(log));
    monitor.terminate();
    QVERIFY(monitor.waitForFinished(15000));
    const QString ownStore = m_dir.filePath(QStringLiteral("home/.local/share/qx7305t-tool"));
    QVERIFY2(log.contains(QStringLiteral("readings kept in %1/line3.sqlite").arg(ownStore)),
             qPrintable(log));
    QCOMPARE(QDir(state).entryList(QDir::Files), QStringList{"line3.sqlite"});

    // A config the service does not run keeps its readings in the user's folder, and --check
    // says where the service would.
    const QString copy = m_dir.filePath(QStringLiteral("line3.toml"));
    QVERIFY(QFile::copy(config, copy));
    const CliRun own = runCliProgram({"monitor", "--config", copy, "--check"});
    QCOMPARE(own.exitCode, 0);
    const QString note = QStringLiteral(
        "readings kept in %1/home/.local/share/qx7305t-tool/line3.sqlite (this user's folder: "
        "the service runs the configs in %2/etc/qx7305t-tool/ only, and keeps their readings in "
        "%2/var/lib/qx7305t-tool/)\n");
    QVERIFY2(own.out.contains(note.arg(m_dir.path(), root)), qPrintable(own.out));
}

void TstCliHistory::readsBesideAWriterAndLeavesAClosedStoreAsItWas() {
    // The closed store: read by every test above, still byte for byte as written, no file beside.
    const QByteArray before = contentOf(m_store);
    const QDateTime modified = QFileInfo(m_store).lastModified();
    QCOMPARE(history({"--store", m_store, "--json"}).exitCode, 0);
    QCOMPARE(contentOf(m_store), before);
    QCOMPARE(QFileInfo(m_store).lastModified(), modified);
    QCOMPARE(QDir(m_dir.filePath("state")).entryList(QDir::Files), QStringList{"line1.sqlite"});

    // A store a writer holds open: each run sees the rows committed so far.
    const QString live = m_dir.filePath(QStringLiteral("live.sqlite"));
    QString error;
    auto writer = ReadingStore::open(live, ReadingStore::Mode::ReadWrite, &error);
    QVERIFY2(writer, qPrintable(error));
    QVERIFY(appendRow(*writer, kT0, "a", 1, SensorRecord{700, 700, 2500, 100}, {}));
    CliRun run = history({"--store", live, "--json"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(rowKeys(run.out), QStringList{"a:1"});
    QVERIFY(appendRow(*writer, kT0 + 1, "a", 1, std::nullopt, QStringLiteral("timeout")));
    run = history({"--store", live, "--json"});
    QCOMPARE(rowKeys(run.out), (QStringList{"a:1", "a:2"}));
    // The reader held no lock that keeps the writer from going on.
    QVERIFY(appendRow(*writer, kT0 + 2, "a", 1, std::nullopt, QStringLiteral("timeout")));
}

void TstCliHistory::failedWritesToStdoutExitOne_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::newRow("table") << QStringList{} << 1
                           << "cannot write the output: No space left on device";
    QTest::newRow("json") << QStringList{"--json"} << 1
                          << "cannot write the output: No space left on device";
    // Refused as a CSV file is that takes no header, before any row.
    QTest::newRow("csv") << QStringList{"--csv", "/dev/full"} << 2
                         << "cannot write the CSV file /dev/full: No space left on device";
}

void TstCliHistory::failedWritesToStdoutExitOne() {
    // A full disk takes nothing: the output is cut short, and the exit code says so.
    if (!QFileInfo::exists(QStringLiteral("/dev/full")))
        QSKIP("no /dev/full here");
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QProcess p;
    p.setStandardOutputFile(QStringLiteral("/dev/full"));
    p.start(QStringLiteral(QX_CLI_PATH), QStringList{"history", "--store", m_store} + args);
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QCOMPARE(p.exitCode(), exitCode);
    QVERIFY2(err.contains(message), qPrintable(err));
    QCOMPARE(err.count(QLatin1Char('\n')), 1);
}

QTEST_GUILESS_MAIN(TstCliHistory)
#include "tst_clihistory.moc"
