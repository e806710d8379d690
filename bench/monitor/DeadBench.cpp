// dead: three stations at 1 s, the first of them answering never: the live ones' intervals.
#include "bench/Stats.h"
#include "bench/monitor/MonitorBench.h"
#include "bench/monitor/MonitorRun.h"
#include "config/LineLoad.h"
#include "config/MonitorConfig.h"

#include <algorithm>
#include <map>

namespace monitorbench {

bool runDead(const Options &o, ResultTable *table, QString *error) {
    progress(QStringLiteral("three stations at 1 s, station 1 dead, %1 s").arg(o.deadSeconds));
    // The sensor serves 2 and 3 only. The dead station comes first in the config, so that it is
    // polled first whenever all three are due together: the live ones wait behind it.
    SimulatorProcess sim(SimulatorProcess::Log::Forwarded);
    if (!sim.start(QStringList{QStringLiteral("--address"), QStringLiteral("2,3")} + pacedSim())) {
        *error = sim.errorString();
        return false;
    }
    MonitorRun run;
    if (!run.start(o.cli, sim.link(), kLineBaud, {{1, 1000}, {2, 1000}, {3, 1000}}, 500, error))
        return false;
    sleepMs(qint64(o.deadSeconds) * 1000);
    if (!run.stop(error))
        return false;
    sim.stop();
    std::vector<double> intervals;
    int deadTries = 0;
    QStringList deadGaps;
    std::map<QString, qint64> previous;
    for (const store::StoredReading &r : run.store()->rows()) {
        if (r.sensor == sensorName(1)) {
            if (previous.count(r.sensor))
                deadGaps.append(fixed(double(r.timeMs - previous[r.sensor]) / 1000.0, 1));
            previous[r.sensor] = r.timeMs;
            ++deadTries;
            continue;
        }
        if (!r.record) {
            *error = QStringLiteral("a live station failed: %1").arg(r.error);
            return false;
        }
        if (previous.count(r.sensor))
            intervals.push_back(double(r.timeMs - previous[r.sensor]));
        previous[r.sensor] = r.timeMs;
    }
    const Summary s = summarize(intervals);
    const double shortest =
        intervals.empty() ? 0 : *std::min_element(intervals.begin(), intervals.end());
    // Once offline, the dead station costs one timeout (300 ms) a try; a live one may also wait
    // for the other live one's exchange and its own: the interval plus that.
    const double bound = 1000 + 300 + 2 * double(config::exchangeMicroseconds(kLineBaud)) / 1000.0;
    table->addRow(
        QStringLiteral("4"),
        QStringLiteral("Dead station among three at 1 s (%1 s): live ones' interval p99")
            .arg(o.deadSeconds),
        QStringLiteral("%1 ms").arg(fixed(s.p99, 0)),
        QStringLiteral("median %1 ms, shortest %2 ms, longest %3 ms, %4 intervals")
            .arg(fixed(s.median, 0), fixed(shortest, 0), fixed(s.max, 0))
            .arg(s.count),
        QString(), QStringLiteral("≤ 1 s + timeout + 2 exchanges = %1 ms").arg(fixed(bound, 0)),
        s.count > 0 && s.p99 <= bound ? ResultTable::Verdict::Met : ResultTable::Verdict::Missed);
    table->addRow(QStringLiteral("4"),
                  QStringLiteral("  the dead station: tries (error rows), seconds between them"),
                  QString::number(deadTries), deadGaps.join(QStringLiteral(", ")), QString(),
                  QString(), ResultTable::Verdict::None);
    return true;
}

} // namespace monitorbench
