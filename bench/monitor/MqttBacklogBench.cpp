// mqtt-backlog: 10,000 readings stored while the broker is down (50 stations at 100 ms on a line
// answering at once), then the broker started: the time to publish them all and the monitor's
// resident memory meanwhile.
#include "bench/monitor/MonitorBench.h"
#include "bench/monitor/MonitorRun.h"
#include "store/Outbox.h"
#include "tests/mqtt/TestBroker.h"

#include <QDateTime>
#include <algorithm>

namespace monitorbench {

namespace {

// The first moment a log line holding needle was seen, polled by the caller; 0 until then.
struct LogMark {
    // Read-only here: the needle is searched for, not changed.
    QLatin1String needle;
    qint64 atMs = 0;
    QString line;
    // Each call rescans the whole log, and atMs is the caller's poll time, not the line's own
    // time, so it is exact only to the polling period; once set, later calls do nothing and the
    // first matching line is kept.
    void look(const QString &log, qint64 nowMs) {
        if (atMs != 0)
            return;
        for (const QString &l : log.split(QLatin1Char('\n'))) {
            if (l.contains(needle)) {
                atMs = nowMs;
                line = l;
                return;
            }
        }
    }
};

} // namespace

// The steps run in order: the sensor up, the monitor started against a broker not yet listening,
// the store filled to o.backlog unpublished rows, then the broker started and the drain watched
// every 100 ms until caught up.
bool runMqttBacklog(const Options &o, ResultTable *table, QString *error) {
    constexpr int kStations = 50;
    progress(QStringLiteral("%1 readings from %2 stations at 100 ms stored while the broker is "
                            "down, then the broker started")
                 .arg(o.backlog)
                 .arg(kStations));
    SimulatorProcess sim(SimulatorProcess::Log::Forwarded);
    const QList<Station> stations = startFastBus(sim, kStations, error);
    if (stations.isEmpty())
        return false;
    // Built but not started, so mqttTable() can give the monitor this port while its connects fail
    // until startBroker().
    TestBroker broker; // its port chosen, nothing listening yet
    MonitorRun run;
    const qint64 started = wallMs();
    if (!run.start(o.cli, sim.link(), kFastBaud, stations, 200, error,
                   mqttTable(broker, QStringLiteral("backlog"))))
        return false;
    // The resident memory at the monitor's start, shown only as context in the memory row.
    const auto atStart = sample(run.pid(), QStringLiteral("monitor"), error);
    if (!atStart)
        return false;

    // The outage: the store fills; its unpublished rows counted read-only.
    qint64 unpublished = 0;
    // A negative count is read as the store failing to count; sampleProcess() failing means the
    // monitor has ended.
    while ((unpublished = run.store()->outbox().unpublishedCount()) < o.backlog) {
        ProcessSample alive;
        if (unpublished < 0 || !sampleProcess(run.pid(), &alive)) {
            *error = QStringLiteral("the store cannot be counted, or the monitor ended; its "
                                    "log:\n%1")
                         .arg(run.log());
            return false;
        }
        // 600 * 1000 ms: the ten minutes the error names, counted from before the monitor's start.
        if (wallMs() - started > 600 * 1000) {
            *error =
                QStringLiteral("fewer than %1 unpublished readings in 10 minutes").arg(o.backlog);
            return false;
        }
        sleepMs(200);
    }
    // Also the basis of the polling rate in the first row: 10000 readings in 20 s gives about 500
    // /s.
    const double fillSeconds = double(wallMs() - started) / 1000.0;

    // The broker back: the monitor connects at its next try of the back-off, publishes its
    // backlog and says when it is drained; its memory sampled every 100 ms meanwhile.
    const auto atOutageEnd = sample(run.pid(), QStringLiteral("monitor"), error);
    if (!atOutageEnd)
        return false;
    const qint64 brokerAt = wallMs();
    if (!startBroker(broker, error))
        return false;
    LogMark connected{QLatin1String("connected to the MQTT broker"), 0, {}};
    LogMark announced{QLatin1String(" stored reading"), 0, {}};
    LogMark drained{QLatin1String("backlog drained"), 0, {}};
    std::int64_t rssPeak = 0; // from the connect on
    // Both start as the outage-end sample, so growth and the memory row have a base before the
    // connect line is seen.
    ProcessSample atConnect = *atOutageEnd, last = *atOutageEnd;
    // Caught up: the store's unpublished readings no more than a round of the stations (the
    // latest polls, in flight). Polling goes on, so the count rarely stays at 0.
    qint64 caughtUpAt = 0, lastTrace = 0, atConnectCount = 0;
    std::int64_t rssAtCaughtUp = 0;
    // Goes on until caught up, then up to 10 s more waiting for "backlog drained" unless it is
    // already logged.
    while (caughtUpAt == 0 || (drained.atMs == 0 && wallMs() - caughtUpAt < 10000)) {
        sleepMs(100);
        const qint64 now = wallMs();
        if (!sampleProcess(run.pid(), &last)) {
            *error = QStringLiteral("the monitor ended; its log:\n%1").arg(run.log());
            return false;
        }
        const QString log = run.log();
        const bool wasConnected = connected.atMs != 0;
        connected.look(log, now);
        // Only the first poll that sees the connect line takes the memory sample and the
        // unpublished count that the drain rate divides.
        if (!wasConnected && connected.atMs != 0) {
            atConnect = last;
            atConnectCount = run.store()->outbox().unpublishedCount();
        }
        if (connected.atMs != 0)
            announced.look(log, now);
        drained.look(log, now);
        // Before the connect nothing is measured, and the 240 s limit below is not checked either.
        if (connected.atMs == 0)
            continue;
        // The peak stops rising once caught up, so later polling does not count toward the growth.
        if (caughtUpAt == 0)
            rssPeak = std::max(rssPeak, last.residentBytes);
        const qint64 left = run.store()->outbox().unpublishedCount();
        // lastTrace starts at 0, so the first poll after the connect prints a line, then one every
        // 5 s.
        if (now - lastTrace >= 5000) {
            lastTrace = now;
            progress(QStringLiteral("%1 s after the connect: %2 unpublished, VmRSS %3")
                         .arg(fixed(double(now - connected.atMs) / 1000.0, 1))
                         .arg(left)
                         .arg(mib(last.residentBytes)));
        }
        // Caught up at 50 or fewer, one round of the stations; a negative count is never taken as
        // caught up.
        if (caughtUpAt == 0 && left >= 0 && left <= kStations) {
            caughtUpAt = now;
            rssAtCaughtUp = last.residentBytes;
        }
        // 240 s from the broker's start, so the reconnect back-off counts against it.
        if (now - brokerAt > 240 * 1000) {
            *error = QStringLiteral("the backlog was not published within 240 s of the broker's "
                                    "start (%1 unpublished); the monitor's log:\n%2")
                         .arg(left)
                         .arg(log);
            return false;
        }
    }
    // Read while the monitor still runs, before stop().
    const qint64 leftAfter = run.store()->outbox().unpublishedCount();
    // The rows unpublished(0, 5) returns are printed as a trace to show what was left.
    for (const store::StoredReading &r : run.store()->outbox().unpublished(0, 5))
        progress(
            QStringLiteral("still unpublished: row %1, %2 seq %3 at %4")
                .arg(r.id)
                .arg(r.sensor)
                .arg(r.seq)
                .arg(
                    QDateTime::fromMSecsSinceEpoch(r.timeMs, Qt::UTC).toString(Qt::ISODateWithMs)));
    if (!run.stop(error))
        return false;
    sim.stop();
    broker.stop();
    // Read after stop() so the log holds the whole run, including the shutdown.
    const QStringList logLines = run.log().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const qint64 lockedLines =
        std::count_if(logLines.begin(), logLines.end(), [](const QString &l) {
            return l.contains(QLatin1String("database is locked"));
        });

    // From the connect, not the broker's start: 9000 rows at the connect caught up in 6 s shows
    // 1500 /s in the row below.
    const double drainSeconds = double(caughtUpAt - connected.atMs) / 1000.0;
    const auto verdict = [](bool met) {
        return met ? ResultTable::Verdict::Met : ResultTable::Verdict::Missed;
    };
    // Peak up to catching up minus the sample at the connect; the verdict needs less than 1024 *
    // 1024 bytes.
    const std::int64_t growth = rssPeak - atConnect.residentBytes;
    table->addRow(QStringLiteral("6"),
                  QStringLiteral("Backlog after an outage (%1 unpublished counted in the store, "
                                 "stored in %2 s), %3 at the connect: connect → at most %4 "
                                 "unpublished")
                      .arg(unpublished)
                      .arg(fixed(fillSeconds, 0))
                      .arg(atConnectCount)
                      .arg(kStations),
                  QStringLiteral("%1 s").arg(fixed(drainSeconds, 1)),
                  QStringLiteral("backlog / that time %1 /s, while polling goes on at about "
                                 "%2 /s; broker start → connect %3 s (the reconnect back-off)")
                      .arg(fixed(drainSeconds > 0 ? double(atConnectCount) / drainSeconds : 0, 0))
                      .arg(fixed(double(unpublished) / fillSeconds, 0))
                      .arg(fixed(double(connected.atMs - brokerAt) / 1000.0, 1)),
                  QString(), QString(), ResultTable::Verdict::None);
    // section(' ', 1) drops the line's first space-separated field and keeps the rest.
    table->addRow(QStringLiteral("6"),
                  QStringLiteral("  the monitor's log: at the connect; connect → \"backlog "
                                 "drained\"; \"database is locked\" lines"),
                  announced.line.section(QLatin1Char(' '), 1),
                  QStringLiteral("%1; %2")
                      .arg(drained.atMs != 0
                               ? QStringLiteral("%1 s").arg(
                                     fixed(double(drained.atMs - connected.atMs) / 1000.0, 1))
                               : QStringLiteral("not logged within 10 s of catching up"))
                      .arg(lockedLines),
                  QString(), QString(), ResultTable::Verdict::None);
    table->addRow(
        QStringLiteral("6"),
        QStringLiteral("  resident memory, sampled every 100 ms: at the connect / most "
                       "until caught up / then"),
        QStringLiteral("%1 / %2 / %3 (%4)")
            .arg(mib(atConnect.residentBytes), mib(rssPeak), mib(rssAtCaughtUp), signedKib(growth)),
        QStringLiteral("at the monitor's start %1, at the outage's end %2")
            .arg(mib(atStart->residentBytes), mib(atOutageEnd->residentBytes)),
        QString(), QStringLiteral("< 1 MiB growth"), verdict(growth < 1024 * 1024));
    // Shown without a verdict, since polling keeps adding rows and the count rarely stays at 0.
    table->addRow(QStringLiteral("6"),
                  QStringLiteral("  unpublished readings in the store at the end of the run"),
                  QString::number(leftAfter), QString(), QString(), QString(),
                  ResultTable::Verdict::None);
    return true;
}

} // namespace monitorbench
