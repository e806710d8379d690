// http: what the monitor's HTTP side costs per request, the monitor running as a service runs it
// with its line's port missing (so nothing but the server works): /metrics for 247 sensors, each
// with its last reading in the store, and the status page for 35 sensors with their 24 h charts
// from a full store (35 sensors at 1 s over 2 days, as qx-bench-history's). The CPU is the whole
// monitor's over the requests, less what it spends idle over as long.
#include "bench/Stats.h"
#include "bench/monitor/HttpClient.h"
#include "bench/monitor/MonitorBench.h"
#include "bench/monitor/MonitorRun.h"
#include "tests/support/LoopbackPort.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <algorithm>
#include <sqlite3.h>
#include <vector>

namespace monitorbench {

namespace {

// sensors stations (st-1 ...) at one reading every intervalS over spanS seconds up to endMs, all
// published, made by the store itself and filled in one transaction.
bool fillStore(const QString &path, int sensors, int intervalS, qint64 spanS, qint64 endMs,
               QString *error) {
    if (!store::ReadingStore::open(path, store::ReadingStore::Mode::ReadWrite, error))
        return false;
    sqlite3 *db = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK) {
        *error = QStringLiteral("cannot open %1").arg(path);
        sqlite3_close(db);
        return false;
    }
    const qint64 perSensor = spanS / intervalS;
    const qint64 startMs = endMs - spanS * 1000;
    const QByteArray fill = QStringLiteral(R"sql(
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < %1 - 1)
INSERT INTO readings(id, time_ms, sensor, address, seq, ph_hundredths, raw,
                     temperature_hundredths, coefficient_hundredths, error, published)
SELECT i + 1, %2 + (i / %3) * %4, 'st-' || (i % %3 + 1), i % %3 + 1, i / %3 + 1,
       650 + (i * 7) % 150, 20000 + i % 3000, 2400 + i % 200, 100, NULL, 1 FROM n;
INSERT INTO sensors(name, last_seq) SELECT DISTINCT sensor, %5 FROM readings;
COMMIT;
PRAGMA wal_checkpoint(TRUNCATE);
)sql")
                                .arg(qint64(sensors) * perSensor)
                                .arg(startMs)
                                .arg(sensors)
                                .arg(qint64(intervalS) * 1000)
                                .arg(perSensor)
                                .toUtf8();
    char *message = nullptr;
    const bool ok = sqlite3_exec(db, fill.constData(), nullptr, nullptr, &message) == SQLITE_OK;
    if (!ok)
        *error = QString::fromUtf8(message ? message : "cannot fill the store");
    sqlite3_free(message);
    sqlite3_close(db);
    return ok;
}

struct Served {
    int requests = 0;
    int ok = 0;
    qsizetype bytes = 0;
    std::vector<double> wallMs;
    double cpuNs = 0; // the monitor's, less its idle rate over as long
};

// The monitor's idle CPU over a second, then count requests of path back to back.
std::optional<Served> serve(MonitorRun &run, int port, const QByteArray &path, int count,
                            QString *error) {
    const auto idleBefore = sample(run.pid(), QStringLiteral("monitor"), error);
    const qint64 idleStart = wallMs();
    sleepMs(2000);
    const auto idleAfter = sample(run.pid(), QStringLiteral("monitor"), error);
    const double idleNsPerMs =
        idleBefore && idleAfter
            ? double(idleAfter->onCpuNs - idleBefore->onCpuNs) / double(wallMs() - idleStart)
            : 0;
    Served s;
    const auto before = sample(run.pid(), QStringLiteral("monitor"), error);
    if (!before)
        return std::nullopt;
    const qint64 startMs = wallMs();
    for (int k = 0; k < count; ++k) {
        QElapsedTimer clock;
        clock.start();
        const HttpReply r = httpGet(port, path);
        s.wallMs.push_back(double(clock.nsecsElapsed()) / 1e6);
        ++s.requests;
        s.ok += r.status == 200 ? 1 : 0;
        s.bytes = r.bytes;
    }
    const auto after = sample(run.pid(), QStringLiteral("monitor"), error);
    if (!after)
        return std::nullopt;
    s.cpuNs = std::max(0.0, double(after->onCpuNs - before->onCpuNs) -
                                idleNsPerMs * double(wallMs() - startMs));
    return s;
}

// A monitor over a store filled beforehand, its port missing, serving on a port of its own;
// ready once its log says the store's last day is read for the charts and /metrics answers.
// *startMs: from its start until then.
bool startServing(const Options &o, MonitorRun &run, int sensors, int port, qint64 *startMs,
                  QString *error) {
    QList<Station> stations;
    for (int a = 1; a <= sensors; ++a)
        stations.append({a, 1000});
    QElapsedTimer clock;
    clock.start();
    if (!run.start(o.cli, run.storePath() + QStringLiteral(".no-such-port"), kLineBaud, stations,
                   1000, error, QStringLiteral("\n[http]\nlisten = \"127.0.0.1:%1\"\n").arg(port)))
        return false;
    // Served once the store's last day is read into the charts (the polling does not wait).
    while (clock.elapsed() < 120000) {
        if (run.log().contains(QLatin1String("the store's last day read")) &&
            httpGet(port, "/metrics", 2000).status == 200) {
            *startMs = clock.elapsed();
            return true;
        }
        sleepMs(50);
    }
    *error = QStringLiteral("the monitor did not read its store's day and serve /metrics within "
                            "120 s; its log:\n%1")
                 .arg(run.log());
    return false;
}

QString wallText(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return QStringLiteral("wall median %1 ms, slowest %2 ms")
        .arg(fixed(ms[ms.size() / 2], 2), fixed(ms.back(), 2));
}

} // namespace

bool runHttp(const Options &o, ResultTable *table, QString *error) {
    constexpr int kScrapeSensors = 247, kScrapes = 200;
    constexpr int kPageSensors = 35, kPages = 20;
    progress(QStringLiteral("HTTP: /metrics for %1 sensors, %2 scrapes")
                 .arg(kScrapeSensors)
                 .arg(kScrapes));
    {
        MonitorRun run;
        // A day at one reading a minute each: every sensor has a last reading to show.
        if (!fillStore(run.storePath(), kScrapeSensors, 60, 86400, wallMs(), error))
            return false;
        const int port = loopback::freePort();
        qint64 startMs = 0;
        if (!startServing(o, run, kScrapeSensors, port, &startMs, error))
            return false;
        const auto s = serve(run, port, "/metrics", kScrapes, error);
        if (!s || !run.stop(error))
            return false;
        const double perScrapeMs = s->cpuNs / 1e6 / s->requests;
        table->addRow(QStringLiteral("8"),
                      QStringLiteral("/metrics for %1 sensors: the monitor's CPU per scrape "
                                     "(%2 scrapes, %3 answered 200, %4 KB each)")
                          .arg(kScrapeSensors)
                          .arg(s->requests)
                          .arg(s->ok)
                          .arg(s->bytes / 1024),
                      QStringLiteral("%1 ms").arg(fixed(perScrapeMs, 2)), wallText(s->wallMs),
                      QString(), QStringLiteral("≤ 5 ms"),
                      s->ok == s->requests && perScrapeMs <= 5 ? ResultTable::Verdict::Met
                                                               : ResultTable::Verdict::Missed);
    }
    progress(QStringLiteral("HTTP: the page for %1 sensors over a full store (filled first)")
                 .arg(kPageSensors));
    MonitorRun run;
    QElapsedTimer fillClock;
    fillClock.start();
    if (!fillStore(run.storePath(), kPageSensors, 1, 2 * 86400, wallMs(), error))
        return false;
    progress(QStringLiteral("store filled in %1 s").arg(fixed(fillClock.elapsed() / 1000.0, 1)));
    const qint64 storeBytes = QFileInfo(run.storePath()).size();
    const int port = loopback::freePort();
    qint64 startMs = 0;
    if (!startServing(o, run, kPageSensors, port, &startMs, error))
        return false;
    const auto s = serve(run, port, "/", kPages, error);
    if (!s || !run.stop(error))
        return false;
    std::vector<double> sorted = s->wallMs;
    std::sort(sorted.begin(), sorted.end());
    table->addRow(QStringLiteral("8"),
                  QStringLiteral("the page for %1 sensors with 24 h charts, store of %2 "
                                 "(%3 pages, %4 answered 200, %5 KB each): wall time, median")
                      .arg(kPageSensors)
                      .arg(mib(storeBytes))
                      .arg(s->requests)
                      .arg(s->ok)
                      .arg(s->bytes / 1024),
                  QStringLiteral("%1 ms").arg(fixed(sorted[sorted.size() / 2], 1)),
                  QStringLiteral("slowest %1 ms; CPU %2 ms a page")
                      .arg(fixed(sorted.back(), 1))
                      .arg(fixed(s->cpuNs / 1e6 / s->requests, 2)),
                  QString(), QStringLiteral("≤ 200 ms"),
                  s->ok == s->requests && sorted.back() <= 200 ? ResultTable::Verdict::Met
                                                               : ResultTable::Verdict::Missed);
    table->addRow(QStringLiteral("8"),
                  QStringLiteral("  the store's last day read into the charts, from the "
                                 "monitor's start (the polling does not wait for it)"),
                  QStringLiteral("%1 s").arg(fixed(startMs / 1000.0, 2)), QString(), QString(),
                  QString(), ResultTable::Verdict::None);
    return true;
}

} // namespace monitorbench
