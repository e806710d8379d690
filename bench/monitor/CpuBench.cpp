// cpu: two stations at 100 ms (20 readings a second) against `watch --interval 50` on the
// same sensor, the same 20 a second: CPU per reading.
#include "bench/ChildProcess.h"
#include "bench/monitor/MonitorBench.h"
#include "bench/monitor/MonitorRun.h"

#include <QFile>
#include <QTemporaryDir>
#include <csignal>

namespace monitorbench {

namespace {

// cpuNs is the measured process's CPU time over the window; readings is what counts as delivered
// (stored rows for the monitor, sensor replies for watch); replies is what the sensor sent.
struct CpuFigures {
    double cpuNs = 0;
    int readings = 0;
    int replies = 0;
    double seconds = 0;
    // Zero when nothing was read, which runCpu's ratio then treats as a miss instead of dividing
    // by zero.
    double nsPerReading() const { return readings > 0 ? cpuNs / readings : 0; }
};

std::optional<CpuFigures> monitorCpu(const Options &o, QString *error) {
    SimulatorProcess sim(SimulatorProcess::Log::FramesInFile);
    // One paced sensor answering at addresses 1 and 2, the two stations polled.
    if (!sim.start(QStringList{QStringLiteral("--address"), QStringLiteral("1,2")} + pacedSim())) {
        *error = sim.errorString();
        return std::nullopt;
    }
    MonitorRun run;
    if (!run.start(o.cli, sim.link(), kLineBaud, {{1, 100}, {2, 100}}, 500, error))
        return std::nullopt;
    // Two seconds pass before the window opens, so the run's start is not measured.
    sleepMs(2000);
    const auto w = measure(run.pid(), &sim, o.cpuSeconds, error);
    if (!w || !run.stop(error))
        return std::nullopt;
    sim.stop();
    // Only rows inside the measured window count; the window's end is exclusive, hence endMs - 1.
    const RowCount c = countRows(run.store()->rows({}, w->startMs, w->endMs - 1));
    return CpuFigures{w->cpuNs(), c.readings, w->replies(), w->seconds()};
}

std::optional<CpuFigures> watchCpu(const Options &o, QString *error) {
    SimulatorProcess sim(SimulatorProcess::Log::FramesInFile);
    if (!sim.start(QStringList{QStringLiteral("--address"), QStringLiteral("1,2")} + pacedSim())) {
        *error = sim.errorString();
        return std::nullopt;
    }
    QTemporaryDir dir;
    ChildProcess watch;
    if (!watch.start(o.cli,
                     {QStringLiteral("--port"), sim.link(), QStringLiteral("--baud"),
                      QString::number(kLineBaud), QStringLiteral("watch"),
                      QStringLiteral("--interval"), QStringLiteral("50")},
                     dir.filePath(QStringLiteral("out")), error))
        return std::nullopt;
    sleepMs(2000);
    const auto w = measure(watch.pid(), &sim, o.cpuSeconds, error);
    if (!w)
        return std::nullopt;
    // watch is stopped with SIGINT after the window and given 5000 ms to exit.
    watch.signal(SIGINT);
    rusage usage{};
    int status = 0;
    if (!watch.wait(5000, &usage, &status)) {
        *error = QStringLiteral("watch did not stop on SIGINT");
        return std::nullopt;
    }
    sim.stop();
    // Every reply the sensor sent is a reading watch printed (it prints one line per reading;
    // the total is checked against its output below).
    QFile out(dir.filePath(QStringLiteral("out")));
    // The output must hold at least as many " pH " occurrences as the sensor sent replies; only
    // then are the replies taken as watch's readings.
    if (!out.open(QIODevice::ReadOnly) || out.readAll().count(" pH ") < w->replies()) {
        *error = QStringLiteral("watch printed fewer readings than the sensor sent");
        return std::nullopt;
    }
    // readings and replies are the same number for watch, checked just above.
    return CpuFigures{w->cpuNs(), w->replies(), w->replies(), w->seconds()};
}

} // namespace

bool runCpu(const Options &o, ResultTable *table, QString *error) {
    progress(QStringLiteral("CPU: watch --interval 50, then the monitor with two stations at "
                            "100 ms, %1 s each")
                 .arg(o.cpuSeconds));
    // watch first, then the monitor, each against its own freshly started sensor, never both at
    // once.
    const auto watch = watchCpu(o, error);
    if (!watch)
        return false;
    progress(QStringLiteral("watch: %1 readings, %2 ms of CPU")
                 .arg(watch->readings)
                 .arg(fixed(watch->cpuNs / 1e6, 1)));
    const auto mon = monitorCpu(o, error);
    if (!mon)
        return false;
    // E.g. the monitor at 40 µs a reading and watch at 32 µs give 1.25, which meets the 1.5 bound;
    // a watch with no readings gives 0, which misses.
    const double ratio =
        watch->nsPerReading() > 0 ? mon->nsPerReading() / watch->nsPerReading() : 0;
    table->addRow(QStringLiteral("2"),
                  QStringLiteral("CPU per reading, 20 a second at 19200 baud (%1 s): monitor with "
                                 "its store vs watch")
                      .arg(o.cpuSeconds),
                  QStringLiteral("%1 (%2 ms / %3)")
                      .arg(perReading(mon->cpuNs, mon->readings))
                      .arg(fixed(mon->cpuNs / 1e6, 1))
                      .arg(mon->readings),
                  QStringLiteral("watch %1 (%2 ms / %3)")
                      .arg(perReading(watch->cpuNs, watch->readings))
                      .arg(fixed(watch->cpuNs / 1e6, 1))
                      .arg(watch->readings),
                  ratioText(ratio), QStringLiteral("≤ 1.5×"),
                  ratio > 0 && ratio <= 1.5 ? ResultTable::Verdict::Met
                                            : ResultTable::Verdict::Missed);
    // An information row with no verdict, for setting the sensor's reply counts beside each other.
    table->addRow(QStringLiteral("2"), QStringLiteral("  sensor's replies in the window"),
                  QString::number(mon->replies), QStringLiteral("watch %1").arg(watch->replies),
                  QString(), QString(), ResultTable::Verdict::None);
    return true;
}

} // namespace monitorbench
