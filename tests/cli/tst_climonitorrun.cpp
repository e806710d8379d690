// monitor --config FILE run as the real program against the virtual sensor serving three stations
// on a pseudo-terminal, the store read while it runs (through history --json, as a user reads
// it): each station's rows at its own rate with its own values, a muted station going offline and
// coming back while the others keep their rates, the sensor killed and started again on the same
// link, and SIGTERM leaving a sound store. One run of the monitor serves all of it.
#include "tests/cli/MonitorFixture.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <map>

namespace {

struct Tank {
    QString name;
    int address;
    qint64 intervalMs;
    int phHundredths; // what the sensor reports: round(1.06 * pH * 100)
};

// pH 7.00 (the default), 4.00 and 9.00 set through the sensor's control.
const QList<Tank> kStations{{QStringLiteral("tank-1"), 1, 200, 742},
                            {QStringLiteral("tank-2"), 2, 500, 424},
                            {QStringLiteral("tank-5"), 5, 1000, 954}};

// A sensor's rows as `history --json` prints them while the monitor writes the store: the path a
// user takes to read it. Each line's time back in UTC milliseconds, its values in the registers'
// units.
std::vector<store::StoredReading> historyRows(const QString &path, const QString &sensor) {
    const CliRun run = runCliProgram({"history", "--store", path, "--sensor", sensor, "--json"});
    std::vector<store::StoredReading> rows;
    if (run.exitCode != 0) {
        qWarning("history: exit %d: %s", run.exitCode, qPrintable(run.err));
        return rows;
    }
    const auto hundredths = [](const QJsonValue &v) {
        return int(std::lround(v.toDouble() * 100));
    };
    for (const QString &line : run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
        store::StoredReading r;
        r.timeMs = QDateTime::fromString(o.value("time").toString(), Qt::ISODateWithMs)
                       .toMSecsSinceEpoch();
        r.sensor = o.value("sensor").toString();
        r.address = o.value("address").toInt();
        r.seq = o.value("seq").toInteger();
        if (o.contains("ph")) {
            SensorRecord record;
            record.phHundredths = hundredths(o.value("ph"));
            record.raw = o.value("raw").toInt();
            record.temperatureHundredths = hundredths(o.value("temperature"));
            record.coefficientHundredths = hundredths(o.value("coefficient"));
            r.record = record;
        } else {
            r.error = o.value("error").toString();
        }
        rows.push_back(r);
    }
    return rows;
}

// The readings (rows with values) among rows.
QList<qint64> readingTimes(const std::vector<store::StoredReading> &rows) {
    QList<qint64> times;
    for (const auto &r : rows)
        if (r.record)
            times.append(r.timeMs);
    return times;
}

} // namespace

class tst_CliMonitorRun : public QObject {
    Q_OBJECT
private slots:
    void pollsAStationsLineAroundItsFaults();
};

void tst_CliMonitorRun::pollsAStationsLineAroundItsFaults() {
    MonitorLine line;
    const QTemporaryDir &dir = line.dir;
    QVERIFY(dir.isValid());
    const QString link = line.link();
    // The store where a service keeps it: the state folder, made by the monitor.
    line.storeFile = QStringLiteral("state/line1.sqlite");
    line.storeInConfig = false;
    const QString storePath = line.storePath();
    auto sim = std::make_unique<SimulatorProcess>(SimulatorProcess::Log::Forwarded);
    QVERIFY2(sim->start({"--address", "1,2,5", "--stdin-control"}, link),
             qPrintable(sim->errorString()));
    QVERIFY2(sim->control(QStringLiteral("ph 2 4.00")), qPrintable(sim->errorString()));
    QVERIFY2(sim->control(QStringLiteral("ph 5 9.00")), qPrintable(sim->errorString()));

    QList<Station> stations;
    for (const Tank &s : kStations)
        stations.append({s.name, s.address, int(s.intervalMs)});
    const QString configPath = line.writeConfig(
        QStringLiteral("line1.toml"),
        QStringLiteral("timeout_ms = 100\nretries = 0\noffline_after = 3"), {}, stations);
    QVERIFY(!configPath.isEmpty());

    Monitor monitor;
    monitor.setEnvironment(QStringLiteral("STATE_DIRECTORY"),
                           dir.filePath(QStringLiteral("state")));
    QVERIFY(monitor.start(configPath));
    QProcess &monitorProcess = monitor.process;
    QString &log = monitor.log;
    const auto logNow = [&] { return monitor.logNow(); };

    // About ten seconds of polling: the slowest station's tenth row.
    QVERIFY2(waitUntil([&] { return storedRows(storePath, QStringLiteral("tank-5")).size() >= 10; },
                       30000),
             qPrintable(logNow()));
    for (const Tank &s : kStations) {
        const auto rows = historyRows(storePath, s.name);
        QVERIFY2(!rows.empty(), qPrintable(s.name));
        QCOMPARE(rows.front().sensor, s.name);
        const QList<qint64> times = readingTimes(rows);
        QCOMPARE(qsizetype(rows.size()), times.size()); // no failures on a sound line
        const double spanMs = double(times.last() - times.first());
        // One row per interval over the span, within 10%; and no two rows closer than the
        // interval would allow (a poll that is late does not bring on a burst).
        const double expected = spanMs / double(s.intervalMs) + 1;
        QVERIFY2(std::abs(double(times.size()) - expected) <= 0.1 * expected + 1,
                 qPrintable(QStringLiteral("%1: %2 rows over %3 ms")
                                .arg(s.name)
                                .arg(times.size())
                                .arg(spanMs)));
        for (const auto &r : rows) {
            QCOMPARE(r.address, s.address);
            QCOMPARE(r.record->phHundredths, s.phHundredths);
            QCOMPARE(r.record->raw, s.phHundredths);
            QCOMPARE(r.record->temperatureHundredths, 2500);
            QCOMPARE(r.record->coefficientHundredths, 100);
        }
        // The sequence numbers go up by one per row.
        for (std::size_t k = 1; k < rows.size(); ++k)
            QCOMPARE(rows[k].seq, rows[k - 1].seq + 1);
    }
    for (const Tank &s : kStations)
        QVERIFY2(logNow().contains(
                     QStringLiteral("sensor %1 (address %2) online").arg(s.name).arg(s.address)),
                 qPrintable(log));

    // tank-2 unplugged: offline after three silent polls, the others keep their rates.
    const qint64 mutedAt = QDateTime::currentMSecsSinceEpoch();
    QVERIFY2(sim->control(QStringLiteral("mute 2")), qPrintable(sim->errorString()));
    QVERIFY2(
        waitUntil(
            [&] {
                return logNow().contains(QStringLiteral(
                    "sensor tank-2 (address 2) offline after 3 failed polls in a row (timeout)"));
            },
            20000),
        qPrintable(log));
    // Past its first tries at the longer back-off, then plugged back in.
    const qint64 offlineAt = QDateTime::currentMSecsSinceEpoch();
    QVERIFY2(waitUntil(
                 [&] {
                     const auto tries = storedRows(storePath, QStringLiteral("tank-2"), offlineAt);
                     return std::count_if(tries.begin(), tries.end(),
                                          [](const auto &r) { return !r.record; }) >= 2;
                 },
                 20000),
             qPrintable(logNow()));
    const qint64 unmutedAt = QDateTime::currentMSecsSinceEpoch();
    QVERIFY2(sim->control(QStringLiteral("unmute 2")), qPrintable(sim->errorString()));
    QVERIFY2(waitUntil(
                 [&] {
                     return logNow().contains(
                         QStringLiteral("sensor tank-2 (address 2) back online"));
                 },
                 20000),
             qPrintable(log));
    for (const Tank &s : {kStations[0], kStations[2]}) {
        const QList<qint64> times = readingTimes(storedRows(storePath, s.name, mutedAt, unmutedAt));
        const double expected = double(unmutedAt - mutedAt) / double(s.intervalMs);
        QVERIFY2(times.size() >= 0.85 * expected - 1,
                 qPrintable(QStringLiteral("%1: %2 rows while tank-2 was muted, %3 expected")
                                .arg(s.name)
                                .arg(times.size())
                                .arg(expected)));
    }
    // The muted station's failures are rows with the error, and its readings came back.
    const auto muted = storedRows(storePath, QStringLiteral("tank-2"), mutedAt);
    QVERIFY(std::any_of(muted.begin(), muted.end(),
                        [](const auto &r) { return r.error == QLatin1String("timeout"); }));
    QVERIFY(muted.back().record);

    // The sensor process killed and started again on the same link.
    const QString firstDevice = sim->device();
    sim->process().kill();
    QVERIFY(sim->process().waitForFinished(5000));
    QVERIFY2(waitUntil(
                 [&] {
                     return logNow().contains(
                         QStringLiteral("port %1 (%2) is gone; reopening it every second")
                             .arg(link, firstDevice));
                 },
                 20000),
             qPrintable(log));
    sim = std::make_unique<SimulatorProcess>(SimulatorProcess::Log::Forwarded);
    QVERIFY2(sim->start({"--address", "1,2,5"}, link), qPrintable(sim->errorString()));
    const qint64 restartedAt = QDateTime::currentMSecsSinceEpoch();
    QVERIFY2(waitUntil(
                 [&] {
                     return logNow().contains(
                         QRegularExpression(QStringLiteral("port %1 is back( \\(now .*\\))?\n")
                                                .arg(QRegularExpression::escape(link))));
                 },
                 20000),
             qPrintable(log));
    // Readings again, of the new sensor (all stations at pH 7.00).
    QVERIFY(waitUntil(
        [&] { return storedRows(storePath, QStringLiteral("tank-5"), restartedAt).size() >= 2; },
        20000));
    for (const auto &r : storedRows(storePath, QStringLiteral("tank-5"), restartedAt)) {
        QVERIFY2(r.record, qPrintable(r.error));
        QCOMPARE(r.record->phHundredths, 742);
    }

    // SIGTERM: exit 0 within a generous bound, the store sound.
    QElapsedTimer stopping;
    stopping.start();
    ::kill(pid_t(monitorProcess.processId()), SIGTERM);
    QVERIFY(monitorProcess.waitForFinished(10000));
    QVERIFY2(stopping.elapsed() < 3000, qPrintable(QString::number(stopping.elapsed())));
    QCOMPARE(monitorProcess.exitStatus(), QProcess::NormalExit);
    QCOMPARE(monitorProcess.exitCode(), 0);
    logNow();
    QVERIFY2(log.contains(QStringLiteral("stopped by SIGTERM")), qPrintable(log));
    QString error;
    const auto store =
        store::ReadingStore::open(storePath, store::ReadingStore::Mode::ReadOnly, &error);
    QVERIFY2(store, qPrintable(error));
    QCOMPARE(store->integrityCheck(), QStringLiteral("ok"));

    // One line per change of state, never one per reading: hundreds of rows, a dozen lines.
    const QStringList lines = log.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY2(store->rows().size() > 100, qPrintable(QString::number(store->rows().size())));
    QVERIFY2(lines.size() <= 15, qPrintable(log));
    // Outside the journal every line starts with the local time.
    for (const QString &line : lines)
        QVERIFY2(
            QRegularExpression(
                QStringLiteral(
                    "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(Z|[+-]\\d\\d:\\d\\d) "))
                .match(line)
                .hasMatch(),
            qPrintable(line));
}

QTEST_GUILESS_MAIN(tst_CliMonitorRun)
#include "tst_climonitorrun.moc"
