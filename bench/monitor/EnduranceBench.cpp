// endurance: N readings (100,000) as fast as a line answering at once allows, a 1 MB store:
// resident memory, open descriptors, the store's size.
#include "bench/monitor/MonitorBench.h"
#include "bench/monitor/MonitorRun.h"

#include <QFileInfo>
#include <QHash>
#include <algorithm>

namespace monitorbench {

namespace {

// A file that does not exist counts as 0 bytes, so an absent write-ahead log does not fail the
// maximum.
qint64 fileSize(const QString &path) {
    const QFileInfo info(path);
    return info.exists() ? info.size() : 0;
}

// Readings stored so far, from the sequence numbers of the last few seconds' rows: each
// sensor's numbers count its rows from 1, whatever pruning has dropped since.
qint64 readingsSoFar(store::ReadingStore &store) {
    // Only rows from the last 3 s are read. Each sensor's highest seq there is its count so far,
    // e.g. 50 sensors at seq 2000 give 100000. A sensor with no row in that span adds nothing.
    QHash<QString, qint64> last;
    for (const store::StoredReading &r : store.rows({}, wallMs() - 3000))
        last[r.sensor] = std::max(last.value(r.sensor), r.seq);
    qint64 sum = 0;
    for (const qint64 seq : last)
        sum += seq;
    return sum;
}

} // namespace

bool enduranceOn(const Options &o, SimulatorProcess &sim, const QString &port, int baud,
                 const QList<Station> &stations, const QString &part, ResultTable *table,
                 QString *error) {
    // Passed to the monitor as its store limit, and used again below as the bound the store's size
    // is checked against.
    constexpr int kMaxMb = 1;
    // The first fifth is warm-up, e.g. 20000 of 100000 readings; memory and descriptor extremes
    // count only after it.
    const qint64 warmUp = o.readings / 5;
    MonitorRun run;
    const qint64 started = wallMs();
    if (!run.start(o.cli, port, baud, stations, kMaxMb, error))
        return false;

    ProcessSample first, atWarmUp, last;
    bool warm = false;
    qint64 done = 0, warmAt = 0;
    std::int64_t rssMax = 0;
    qint64 dbMax = 0, walMax = 0;
    // Starts far above any real count, so the first warm sample sets it.
    int fdMin = 1 << 30, fdMax = 0;
    // Failing here, before the loop, means the process's /proc entry could not be read at all; a
    // failure inside the loop is taken as the monitor having ended.
    if (!sampleProcess(run.pid(), &first)) {
        *error = QStringLiteral("cannot read /proc/%1").arg(run.pid());
        return false;
    }
    for (;;) {
        sleepMs(1000);
        ProcessSample now;
        if (!sampleProcess(run.pid(), &now)) {
            *error = QStringLiteral("the monitor ended early; its log:\n%1").arg(run.log());
            return false;
        }
        done = readingsSoFar(*run.store());
        dbMax = std::max(dbMax, fileSize(run.storePath()));
        walMax = std::max(walMax, fileSize(run.storePath() + QStringLiteral("-wal")));
        // Stamped once, at the first one-second sample whose count reaches warmUp; warmAt may
        // overshoot it by up to a second's readings.
        if (!warm && done >= warmUp) {
            warm = true;
            atWarmUp = now;
            warmAt = done;
        }
        if (warm) {
            rssMax = std::max(rssMax, now.residentBytes);
            fdMin = std::min(fdMin, now.openFiles);
            fdMax = std::max(fdMax, now.openFiles);
        }
        last = now;
        // Checked once a second, so done may pass o.readings, and the row reports done.
        if (done >= o.readings)
            break;
        // Gives up after an hour of wall time.
        if (wallMs() - started > 3600 * 1000) {
            *error = QStringLiteral("fewer than %1 readings in an hour").arg(o.readings);
            return false;
        }
    }
    // Taken before the monitor is stopped, so the shutdown time is not part of the rate.
    const double seconds = double(wallMs() - started) / 1000.0;
    if (!run.stop(error))
        return false;
    sim.stop();
    // Read after the monitor has stopped, from the store it left.
    const QString integrity = run.store()->integrityCheck();
    const qint64 used = run.store()->usedBytes();
    const qint64 kept = qint64(run.store()->rows().size());
    const QStringList logLines = run.log().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const qint64 pruneLines = std::count_if(logLines.begin(), logLines.end(), [](const QString &l) {
        return l.contains(QLatin1String("prune"));
    });

    const qint64 limit = qint64(kMaxMb) * 1024 * 1024;
    // Met only if both the end-of-run growth and the peak above the warm-up sample stay under 1
    // MiB.
    const qint64 growth = last.residentBytes - atWarmUp.residentBytes;
    const auto verdict = [](bool met) {
        return met ? ResultTable::Verdict::Met : ResultTable::Verdict::Missed;
    };
    table->addRow(part,
                  QStringLiteral("%1 readings (%2 s, %3 /s): resident memory after %4 / at the end")
                      .arg(done)
                      .arg(fixed(seconds, 0))
                      .arg(fixed(double(done) / seconds, 0))
                      .arg(warmAt),
                  QStringLiteral("%1 / %2 (%3)")
                      .arg(mib(atWarmUp.residentBytes), mib(last.residentBytes), signedKib(growth)),
                  QStringLiteral("at the start %1; most after warm-up %2")
                      .arg(mib(first.residentBytes), mib(rssMax)),
                  QString(), QStringLiteral("< 1 MiB growth"),
                  verdict(growth < 1024 * 1024 && rssMax - atWarmUp.residentBytes < 1024 * 1024));
    table->addRow(part,
                  QStringLiteral("  open descriptors: at the start; fewest, most after warm-up"),
                  QStringLiteral("%1; %2, %3").arg(first.openFiles).arg(fdMin).arg(fdMax),
                  QString(), QString(), QStringLiteral("constant"), verdict(fdMin == fdMax));
    table->addRow(part,
                  QStringLiteral("  store, max_mb = %1 (%2 KiB): data at the end; largest file "
                                 "seen (once a second)")
                      .arg(kMaxMb)
                      .arg(limit / 1024),
                  QStringLiteral("%1 KiB (%2 rows kept); %3 KiB")
                      .arg(used / 1024)
                      .arg(kept)
                      .arg(dbMax / 1024),
                  QStringLiteral("its write-ahead log at most %1").arg(mib(walMax)), QString(),
                  QStringLiteral("≤ %1 MiB").arg(kMaxMb), verdict(used <= limit && dbMax <= limit));
    table->addRow(part,
                  QStringLiteral("  integrity check after SIGTERM; log lines (of them on pruning)"),
                  integrity.left(40),
                  QStringLiteral("%1 (%2)").arg(logLines.size()).arg(pruneLines), QString(),
                  QStringLiteral("ok"), verdict(integrity == QLatin1String("ok")));
    return true;
}

bool runEndurance(const Options &o, ResultTable *table, QString *error) {
    constexpr int kStations = 50;
    progress(QStringLiteral("%1 readings from %2 stations at 100 ms on a line answering at once, "
                            "store of at most 1 MB")
                 .arg(o.readings)
                 .arg(kStations));
    SimulatorProcess sim(SimulatorProcess::Log::Forwarded);
    // An empty list means the fast bus could not be started; the && then skips the run and returns
    // false.
    const QList<Station> stations = startFastBus(sim, kStations, error);
    return !stations.isEmpty() &&
           enduranceOn(o, sim, sim.link(), kFastBaud, stations, QStringLiteral("3"), table, error);
}

} // namespace monitorbench
