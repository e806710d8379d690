// qx-bench-monitor: what `qx7305t-cli monitor` achieves and costs, run as a service would run it,
// against the virtual sensor serving several stations on a pseudo-terminal. Every figure comes
// from outside the monitor: the rows of its store (opened read-only), /proc/PID, and the sensor's
// own log. Prints one table; asserts nothing about the figures. Exit status 1 only when a
// measurement could not be made.
//
//   line     ten stations at 100 ms on a line paced as 19200 baud: readings a second against
//            the line's most, and the CPU per reading meanwhile;
//   cpu      two stations at 100 ms (20 readings a second) against `watch --interval 50` on the
//            same sensor, the same 20 a second: CPU per reading;
//   endurance N readings (100,000) as fast as a line answering at once allows, a 1 MB store:
//            resident memory, open descriptors, the store's size;
//   dead     three stations at 1 s, the first of them answering never: the live ones' intervals;
//   mqtt-cpu two monitors side by side, each with two stations at 100 ms on a sensor of its own,
//            one only storing, one also publishing to a local broker: CPU per reading;
//   mqtt-backlog 10,000 readings stored while the broker is down (50 stations at 100 ms on a line
//            answering at once), then the broker started: the time to publish them all and the
//            monitor's resident memory meanwhile.
#include "bench/BenchOptions.h"
#include "bench/ChildProcess.h"
#include "bench/ProcessStats.h"
#include "bench/ResultTable.h"
#include "bench/Stats.h"
#include "modbus/Crc16.h"
#include "modbus/RequestFrame.h"
#include "monitor/MonitorConfig.h"
#include "monitor/ReadingStore.h"
#include "operations/SensorRecord.h"
#include "serial/BaudRates.h"
#include "sim/LineTiming.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/SimulatorProcess.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The sensor is paced at this rate for the line, cpu, dead and mqtt-cpu parts; kFastBaud is used
// where the sensor answers without pacing.
constexpr int kLineBaud = 19200;
constexpr int kFastBaud = 115200;
// A Modbus RTU read request: station, function, two bytes of start, two of count and two of CRC.
constexpr int kRequestBytes = 8;
constexpr int kReplyBytes = modbus::readReplyLength(kRecordCount); // five registers: 15 bytes
// The Modbus RTU gap between frames, in character times; exchangeUs counts one after the request
// and one after the reply.
constexpr double kSilenceCharacters = 3.5;

// phases holds the parts to run; main runs them in its own fixed order, whatever order --only
// gave.
struct Options {
    QStringList phases = {QStringLiteral("line"),      QStringLiteral("cpu"),
                          QStringLiteral("endurance"), QStringLiteral("dead"),
                          QStringLiteral("mqtt-cpu"),  QStringLiteral("mqtt-backlog")};
    int lineSeconds = 20;
    int cpuSeconds = 30;
    qint64 readings = 100000;
    int deadSeconds = 60;
    int backlog = 10000;
    // The cli to measure defaults to the program named by the build and can be replaced with
    // --cli.
    QString cli = QStringLiteral(QX_BENCH_CLI);
};

// Progress and errors go to stderr, so stdout carries only the final table.
void progress(const QString &text) {
    std::fprintf(stderr, "qx-bench-monitor: %s\n", text.toUtf8().constData());
}

// Wall-clock milliseconds since the epoch, not a monotonic clock, so that window bounds compare
// with the times of the store's rows.
qint64 wallMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

// Zero or negative durations return at once.
void sleepMs(qint64 ms) {
    if (ms > 0)
        QThread::msleep(static_cast<unsigned long>(ms));
}

// For example addressList(1, 3) gives "1,2,3"; with first greater than last the list is empty.
QString addressList(int first, int last) {
    QStringList out;
    for (int a = first; a <= last; ++a)
        out.append(QString::number(a));
    return out.join(QLatin1Char(','));
}

struct Station {
    int address = 1;
    int intervalMs = 1000;
};

// The same name is written into the config and matched against the rows' sensor field, so both
// sides stay in step; address 3 gives "st-3".
QString sensorName(int address) {
    return QStringLiteral("st-%1").arg(address);
}

// The monitor as a service runs it: a config in a folder of its own, the store beside it, the
// log (stderr) in a file.
class MonitorRun {
public:
    // Writes line.toml into the object's own temporary folder and starts the monitor with stdout
    // to a file and stderr to monitor.log. extraConfig goes after [store] and before the
    // [[sensor]] tables, so it must be complete tables of its own, such as [mqtt]. Succeeds only
    // once the store holds a row, within 15 s.
    bool start(const QString &cli, const QString &port, int baud, const QList<Station> &stations,
               int maxMb, QString *error, const QString &extraConfig = {}) {
        if (!m_dir.isValid()) {
            *error = QStringLiteral("no temporary folder");
            return false;
        }
        // With port "/dev/pts/3", baud 19200 and max_mb 500 this gives the [line] and [store]
        // tables of the config; the store path is line.sqlite beside it.
        QByteArray text = QStringLiteral("[line]\nport = \"%1\"\nbaud = %2\n\n[store]\npath = "
                                         "\"%3\"\nmax_mb = %4\n")
                              .arg(port)
                              .arg(baud)
                              .arg(storePath())
                              .arg(maxMb)
                              .toUtf8() +
                          extraConfig.toUtf8();
        for (const Station &s : stations)
            text += QStringLiteral("\n[[sensor]]\nname = \"%1\"\naddress = %2\ninterval_ms = %3\n")
                        .arg(sensorName(s.address))
                        .arg(s.address)
                        .arg(s.intervalMs)
                        .toUtf8();
        const QString config = m_dir.filePath(QStringLiteral("line.toml"));
        QFile file(config);
        // A short write counts as failure just like a failed open.
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) {
            *error = config + QStringLiteral(": ") + file.errorString();
            return false;
        }
        file.close();
        if (!m_child.start(cli, {QStringLiteral("monitor"), QStringLiteral("--config"), config},
                           m_dir.filePath(QStringLiteral("stdout")), error, logPath()))
            return false;
        // A monitor that starts but never stores a reading within 15 s fails here, with its log in
        // the error.
        return waitForRows(1, 15000, error);
    }

    // Polls the store until it holds rows, or timeoutMs passed (then says what the log says).
    bool waitForRows(int atLeast, int timeoutMs, QString *error) {
        const qint64 until = wallMs() + timeoutMs;
        while (wallMs() < until) {
            // The store is opened lazily and retried on each pass, because its file may not exist
            // until the monitor has created it; once open it stays open for later calls.
            if (!m_store)
                m_store = monitor::ReadingStore::open(
                    storePath(), monitor::ReadingStore::Mode::ReadOnly, nullptr);
            if (m_store && int(m_store->rows().size()) >= atLeast)
                return true;
            // A monitor that has ended cannot add rows, so the wait stops early and the error says
            // it ended rather than timing out.
            if (!m_child.running())
                break;
            sleepMs(100);
        }
        *error = QStringLiteral("no readings stored%1; the monitor's log:\n%2")
                     .arg(m_child.running() ? QStringLiteral(" within %1 ms").arg(timeoutMs)
                                            : QStringLiteral(": it ended"))
                     .arg(log());
        return false;
    }

    // The store opened read-only beside the running monitor (after start()).
    monitor::ReadingStore *store() { return m_store.get(); }

    // SIGTERM, as systemd stops it; true when it ended with exit code 0.
    bool stop(QString *error) {
        // Sends SIGTERM and waits up to 10 s; any exit other than a normal exit with code 0, a
        // signal included, is a failure with the log attached.
        m_child.signal(SIGTERM);
        rusage usage{};
        int status = 0;
        if (!m_child.wait(10000, &usage, &status)) {
            *error = QStringLiteral("the monitor did not end within 10 s of SIGTERM");
            return false;
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            *error = QStringLiteral("the monitor ended with status %1; its log:\n%2")
                         .arg(status)
                         .arg(log());
            return false;
        }
        return true;
    }

    long pid() const { return m_child.pid(); }
    QString storePath() const { return m_dir.filePath(QStringLiteral("line.sqlite")); }
    QString logPath() const { return m_dir.filePath(QStringLiteral("monitor.log")); }
    // Reads the whole log afresh on each call; an unreadable or missing file gives an empty
    // string.
    QString log() const {
        QFile file(logPath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private:
    // Members are destroyed in reverse order, so the store is closed and the child handled before
    // the folder holding config, store and log is removed with the object.
    QTemporaryDir m_dir;
    ChildProcess m_child;
    std::unique_ptr<monitor::ReadingStore> m_store;
};

// What a process did between two samples taken around a wait.
struct Window {
    // Wall clock, so that the window's bounds can be used to select stored rows by time.
    qint64 startMs = 0; // wall clock, as the store's times
    qint64 endMs = 0;
    ProcessSample before;
    ProcessSample after;
    int repliesBefore = 0; // the sensor's log, when it keeps one
    int repliesAfter = 0;

    double seconds() const { return double(endMs - startMs) / 1000.0; }
    // cpuNs comes from the on-CPU nanoseconds of the two samples; ticks() is the user and system
    // split from the coarser clock-tick counts.
    double cpuNs() const { return double(after.onCpuNs - before.onCpuNs); }
    CpuTimes ticks() const { return after.cpu - before.cpu; }
    // Stays 0 when no sensor was given to measure().
    int replies() const { return repliesAfter - repliesBefore; }
};

// The sensor's reply count and the process sample are taken on both sides of the sleep, in
// mirrored order, so replies and CPU cover nearly the same span. A process whose /proc entry
// cannot be read, at either end, gives no window.
std::optional<Window> measure(long pid, SimulatorProcess *sim, int seconds, QString *error) {
    Window w;
    w.startMs = wallMs();
    if (sim)
        w.repliesBefore = sim->frameCounts().replies;
    if (!sampleProcess(pid, &w.before)) {
        *error = QStringLiteral("cannot read /proc/%1").arg(pid);
        return std::nullopt;
    }
    sleepMs(qint64(seconds) * 1000);
    if (!sampleProcess(pid, &w.after)) {
        *error = QStringLiteral("cannot read /proc/%1 at the end of the window").arg(pid);
        return std::nullopt;
    }
    w.endMs = wallMs();
    if (sim)
        w.repliesAfter = sim->frameCounts().replies;
    return w;
}

struct RowCount {
    int readings = 0;
    int errors = 0;
    std::map<QString, int> perSensor; // readings
};

// A row with a record is a reading and counts toward its sensor; a row without one is an error and
// is counted only in the total.
RowCount countRows(const std::vector<monitor::StoredReading> &rows) {
    RowCount c;
    for (const monitor::StoredReading &r : rows) {
        if (r.record) {
            ++c.readings;
            ++c.perSensor[r.sensor];
        } else {
            ++c.errors;
        }
    }
    return c;
}

// Nanoseconds of CPU per reading shown through microseconds(): 2e9 ns over 2000 readings gives
// 1000 µs each. With no readings it shows a dash.
QString perReading(double ns, int readings) {
    return readings > 0 ? microseconds(ns / 1000.0 / readings) : QStringLiteral("–");
}

// For example 1572864 bytes gives "1.50 MiB".
QString mib(qint64 bytes) {
    return fixed(double(bytes) / (1024.0 * 1024.0), 2) + QStringLiteral(" MiB");
}

// The division truncates toward zero: 2048 gives "+2 KiB", -1536 gives "-1 KiB", and 0 gives "+0
// KiB".
QString signedKib(qint64 bytes) {
    return (bytes >= 0 ? QStringLiteral("+") : QString()) + QString::number(bytes / 1024) +
           QStringLiteral(" KiB");
}

// One exchange as the line carries it: request and reply, the 3.5-character silence after each,
// and the sensor's turnaround before it answers. The virtual sensor paces a character at 10 bits
// (start, 8 data, stop: 8N1, as it is set up here), so the line's most is counted at 10 bits too;
// 11 bits (with parity) is shown beside it.
double exchangeUs(int baud, int bitsPerCharacter) {
    // At 10 bits the sensor's own character time is used, so the line's most rounds the way the
    // sensor paces; other widths are worked out directly, e.g. 11 bits at 19200 baud is about
    // 572.9 µs.
    const double characterUs = bitsPerCharacter == 10
                                   ? double(sim::characterTimeUs(baud))
                                   : double(bitsPerCharacter) * 1e6 / double(baud);
    // A request of 8 bytes, a reply of 15 and two silences of 3.5 make 30 character times, plus
    // the sensor's turnaround; at 11 bits and 19200 baud that is about 17188 µs before the
    // turnaround.
    return (kRequestBytes + kReplyBytes + 2 * kSilenceCharacters) * characterUs +
           double(sim::kTurnaroundUs);
}

// ---- line: ten stations as fast as a 19200-baud line allows ------------------------------------

// The least a master can do on the same line: the stations in turn, the request written, the
// reply read as it comes, then the 3.5-character silence the monitor keeps, and nothing else. Its
// rate is what this sensor allows on this machine at the moment, without a store or a scheduler.
std::optional<double> bareMasterRate(const QString &device, int stations, int seconds,
                                     QString *error) {
    // Non-blocking, so the read loop below waits in poll() with its own timeout; O_NOCTTY keeps
    // the terminal from becoming the bench's controlling terminal.
    const int fd = ::open(device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        *error = QStringLiteral("bare master: open %1: %2")
                     .arg(device, QString::fromLocal8Bit(strerror(errno)));
        return std::nullopt;
    }
    termios raw{};
    // If the attributes cannot be read, the terminal is left as it is and the loop still runs.
    if (tcgetattr(fd, &raw) == 0) {
        cfmakeraw(&raw);
        tcsetattr(fd, TCSANOW, &raw);
    }
    // The monitor's silence for 19200 baud, from microseconds to the nanoseconds field, slept
    // after each exchange.
    const timespec silence{0, long(serialrates::silenceMicroseconds(kLineBaud)) * 1000};
    const qint64 start = wallMs();
    int exchanges = 0;
    bool ok = true;
    while (ok && wallMs() - start < qint64(seconds) * 1000) {
        // Stations go round in turn: with 10 stations, exchange 0 asks station 1, exchange 9
        // station 10 and exchange 10 station 1 again. The query reads kRecordCount registers from
        // kRecordStart with function 0x03.
        RequestFrame frame = modbus::measurementQueryBody(std::uint8_t(1 + exchanges % stations),
                                                          0x03, kRecordStart, kRecordCount);
        std::uint8_t hi = 0, lo = 0;
        modbus::completeFrame(frame, hi, lo);
        // A short write ends the run as a failure.
        ok = ::write(fd, frame.data(), frame.size()) == ssize_t(frame.size());
        int got = 0;
        std::uint8_t reply[64];
        // Reads until a whole reply has arrived; each wait for more bytes is bounded by 1000 ms in
        // poll, and a timeout there fails the run. EAGAIN and EINTR are retried, any other read
        // error fails.
        while (ok && got < kReplyBytes) {
            pollfd pfd{fd, POLLIN, 0};
            ok = ::poll(&pfd, 1, 1000) > 0;
            const ssize_t n = ok ? ::read(fd, reply + got, sizeof reply - size_t(got)) : -1;
            if (n > 0)
                got += int(n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                ok = false;
        }
        if (ok)
            ++exchanges;
        // The silence is kept after every exchange, so the rate includes it just as the monitor's
        // does.
        nanosleep(&silence, nullptr);
    }
    const qint64 elapsed = wallMs() - start;
    ::close(fd);
    if (!ok) {
        *error = QStringLiteral("bare master: no whole reply after %1 exchanges").arg(exchanges);
        return std::nullopt;
    }
    // Successful exchanges per second over the time actually elapsed; for example 500 exchanges in
    // 5000 ms give 100 /s.
    return exchanges * 1000.0 / double(elapsed);
}

// The sensor serves stations 1 to 10, paced as a 19200-baud line. The bare master's rate is
// measured first, for 5 s, on the same sensor; then the monitor polls all ten at the lowest
// interval, gets 3 s of warm-up, and its stored readings in the measured window are set against
// the line's most and the bare rate.
bool runLine(const Options &o, ResultTable *table, QString *error) {
    progress(QStringLiteral("ten stations at 100 ms on a 19200-baud line, %1 s measured")
                 .arg(o.lineSeconds));
    SimulatorProcess sim(SimulatorProcess::Log::FramesInFile);
    if (!sim.start({QStringLiteral("--address"), addressList(1, 10), QStringLiteral("--line-delay"),
                    QStringLiteral("--baud"), QString::number(kLineBaud)})) {
        *error = sim.errorString();
        return false;
    }
    // The bare master opens sim.device(), while the monitor below is given sim.link().
    const auto bare = bareMasterRate(sim.device(), 10, 5, error);
    if (!bare)
        return false;
    QList<Station> stations;
    for (int a = 1; a <= 10; ++a)
        stations.append({a, monitor::kLowestIntervalMs});
    MonitorRun run;
    // max_mb 500 keeps pruning out of a 20-second window.
    if (!run.start(o.cli, sim.link(), kLineBaud, stations, 500, error))
        return false;
    sleepMs(3000); // warm-up: every station found, the store's pages in memory
    const auto w = measure(run.pid(), &sim, o.lineSeconds, error);
    if (!w || !run.stop(error))
        return false;
    const auto rows = run.store()->rows({}, w->startMs, w->endMs - 1);
    const RowCount c = countRows(rows);
    // Readings in the window over its length; for example 900 readings in 20.0 s give 45.0 /s.
    const double rate = c.readings / w->seconds();
    const double most = 1e6 / exchangeUs(kLineBaud, 10);
    // fewest starts at the total so any station lowers it; a station with no rows at all counts as
    // 0, which then becomes the fewest.
    int fewest = c.readings, busiest = 0;
    for (int a = 1; a <= 10; ++a) {
        const int n = c.perSensor.count(sensorName(a)) ? c.perSensor.at(sensorName(a)) : 0;
        fewest = std::min(fewest, n);
        busiest = std::max(busiest, n);
    }
    const auto verdict = [](bool met) {
        return met ? ResultTable::Verdict::Met : ResultTable::Verdict::Missed;
    };
    // The monitor meets the goal when its rate is at least 90% of the line's most at 10-bit
    // characters.
    table->addRow(QStringLiteral("1"),
                  QStringLiteral("Ten stations at 100 ms, 19200 baud: readings a second (%1 s)")
                      .arg(fixed(w->seconds(), 1)),
                  QStringLiteral("%1 /s").arg(fixed(rate, 1)),
                  QStringLiteral("line's most %1 /s (%2 ms an exchange, 10-bit characters)")
                      .arg(fixed(most, 1), fixed(exchangeUs(kLineBaud, 10) / 1000, 2)),
                  fixed(rate / most, 3), QStringLiteral("≥ 0.9"), verdict(rate >= 0.9 * most));
    // Shown for reference only: the line's most at 11-bit characters, and the rate from the
    // monitor's own exchangeMicroseconds, which --check uses.
    table->addRow(QStringLiteral("1"),
                  QStringLiteral("  the same line at 11-bit characters; "
                                 "as --check counts an exchange"),
                  QString(),
                  QStringLiteral("%1 /s; %2 /s (%3 ms, 5 ms turnaround)")
                      .arg(fixed(1e6 / exchangeUs(kLineBaud, 11), 1),
                           fixed(1e6 / double(monitor::exchangeMicroseconds(kLineBaud)), 1),
                           fixed(double(monitor::exchangeMicroseconds(kLineBaud)) / 1000, 2)),
                  QString(), QString(), ResultTable::Verdict::None);
    // The ratio here is the monitor's rate over the bare master's, measured a few seconds apart.
    table->addRow(QStringLiteral("1"),
                  QStringLiteral("  a bare master on the same sensor just before (5 s)"), QString(),
                  QStringLiteral("%1 /s").arg(fixed(*bare, 1)), fixed(rate / *bare, 3), QString(),
                  ResultTable::Verdict::None);
    // Met only with no error rows in the window; rows against the sensor's replies shows whether
    // any reply went unstored.
    table->addRow(
        QStringLiteral("1"),
        QStringLiteral("  rows stored / errors / sensor's replies; per station fewest, most"),
        QStringLiteral("%1 / %2 / %3; %4, %5")
            .arg(c.readings)
            .arg(c.errors)
            .arg(w->replies())
            .arg(fewest)
            .arg(busiest),
        QString(), QString(), QStringLiteral("no errors"), verdict(c.errors == 0));
    // Both CPU figures are per reading; the first from on-CPU nanoseconds, the user and system
    // split from clock ticks.
    table->addRow(QStringLiteral("1"),
                  QStringLiteral("  CPU per reading meanwhile (user / system)"),
                  perReading(w->cpuNs(), c.readings),
                  QStringLiteral("%1 / %2 (clock ticks)")
                      .arg(perReading(double(w->ticks().userNs), c.readings),
                           perReading(double(w->ticks().systemNs), c.readings)),
                  QString(), QString(), ResultTable::Verdict::None);
    sim.stop();
    return true;
}

// ---- cpu: the monitor beside watch at the same rate -------------------------------------------

struct CpuFigures {
    double cpuNs = 0;
    int readings = 0;
    int replies = 0;
    double seconds = 0;
    // 0 when there were no readings, which runCpu then treats as a missed goal.
    double nsPerReading() const { return readings > 0 ? cpuNs / readings : 0; }
};

// Pacing options, shared by the parts that need a sensor answering at 19200 baud.
QStringList pacedSim() {
    return {QStringLiteral("--line-delay"), QStringLiteral("--baud"), QString::number(kLineBaud)};
}

// Two stations at 100 ms each make at most 20 readings a second, the rate watch gets at a 50 ms
// interval. After 2 s of warm-up the window is measured; readings are the stored rows in the
// window, read after the monitor has stopped through the store opened beside it.
std::optional<CpuFigures> monitorCpu(const Options &o, QString *error) {
    SimulatorProcess sim(SimulatorProcess::Log::FramesInFile);
    if (!sim.start(QStringList{QStringLiteral("--address"), QStringLiteral("1,2")} + pacedSim())) {
        *error = sim.errorString();
        return std::nullopt;
    }
    MonitorRun run;
    if (!run.start(o.cli, sim.link(), kLineBaud, {{1, 100}, {2, 100}}, 500, error))
        return std::nullopt;
    sleepMs(2000);
    const auto w = measure(run.pid(), &sim, o.cpuSeconds, error);
    if (!w || !run.stop(error))
        return std::nullopt;
    sim.stop();
    const RowCount c = countRows(run.store()->rows({}, w->startMs, w->endMs - 1));
    return CpuFigures{w->cpuNs(), c.readings, w->replies(), w->seconds()};
}

// The same sensor set-up as monitorCpu, polled by watch at 50 ms. Readings are taken as the
// sensor's replies in the window, after checking watch printed at least that many.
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
    // Lines printed in warm-up and after the window also count, so the output may hold more " pH "
    // than replies; fewer means replies were not printed and the part fails.
    if (!out.open(QIODevice::ReadOnly) || out.readAll().count(" pH ") < w->replies()) {
        *error = QStringLiteral("watch printed fewer readings than the sensor sent");
        return std::nullopt;
    }
    return CpuFigures{w->cpuNs(), w->replies(), w->replies(), w->seconds()};
}

// watch runs first, then the monitor, each with a sensor of its own, one after the other rather
// than side by side. The ratio is the monitor's CPU per reading over watch's; it is 0, and the
// goal missed, when watch had no readings.
bool runCpu(const Options &o, ResultTable *table, QString *error) {
    progress(QStringLiteral("CPU: watch --interval 50, then the monitor with two stations at "
                            "100 ms, %1 s each")
                 .arg(o.cpuSeconds));
    const auto watch = watchCpu(o, error);
    if (!watch)
        return false;
    progress(QStringLiteral("watch: %1 readings, %2 ms of CPU")
                 .arg(watch->readings)
                 .arg(fixed(watch->cpuNs / 1e6, 1)));
    const auto mon = monitorCpu(o, error);
    if (!mon)
        return false;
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
    table->addRow(QStringLiteral("2"), QStringLiteral("  sensor's replies in the window"),
                  QString::number(mon->replies), QStringLiteral("watch %1").arg(watch->replies),
                  QString(), QString(), ResultTable::Verdict::None);
    return true;
}

// ---- endurance: 100,000 readings --------------------------------------------------------------

qint64 fileSize(const QString &path) {
    // A file that does not exist yet, such as the -wal beside the store, counts as 0 bytes.
    const QFileInfo info(path);
    return info.exists() ? info.size() : 0;
}

// Readings stored so far, from the sequence numbers of the last few seconds' rows: each
// sensor's numbers count its rows from 1, whatever pruning has dropped since.
qint64 readingsSoFar(monitor::ReadingStore &store) {
    // Each sensor's highest sequence number among rows of the last 3 s, summed over sensors: st-1
    // at seq 2000 and st-2 at 1998 give 3998. A sensor with no row in those 3 s adds nothing.
    QHash<QString, qint64> last;
    for (const monitor::StoredReading &r : store.rows({}, wallMs() - 3000))
        last[r.sensor] = std::max(last.value(r.sensor), r.seq);
    qint64 sum = 0;
    for (const qint64 seq : last)
        sum += seq;
    return sum;
}

// The virtual sensor answering at once as stations 1 to count, each polled at the lowest
// interval: a line that fills the store fast. Empty, with *error set, when the sensor fails.
QList<Station> startFastBus(SimulatorProcess &sim, int count, QString *error) {
    // Without --line-delay the sensor answers at once; 115200 is only the rate given to sensor and
    // monitor.
    if (!sim.start({QStringLiteral("--address"), addressList(1, count), QStringLiteral("--baud"),
                    QString::number(kFastBaud)})) {
        *error = sim.errorString();
        return {};
    }
    QList<Station> stations;
    for (int a = 1; a <= count; ++a)
        stations.append({a, monitor::kLowestIntervalMs});
    return stations;
}

// Fifty stations fill a 1 MB store until the readings so far reach the target, with a sample once
// a second. Memory and descriptors count only after the warm-up, a fifth of the target (20,000 of
// 100,000); file sizes are tracked from the start. After SIGTERM the store's integrity, size and
// rows are read, and the run fails if it takes over an hour.
bool runEndurance(const Options &o, ResultTable *table, QString *error) {
    constexpr int kStations = 50;
    constexpr int kMaxMb = 1;
    const qint64 warmUp = o.readings / 5;
    progress(QStringLiteral("%1 readings from %2 stations at 100 ms on a line answering at once, "
                            "store of at most %3 MB")
                 .arg(o.readings)
                 .arg(kStations)
                 .arg(kMaxMb));
    SimulatorProcess sim(SimulatorProcess::Log::Forwarded);
    const QList<Station> stations = startFastBus(sim, kStations, error);
    if (stations.isEmpty())
        return false;
    MonitorRun run;
    const qint64 started = wallMs();
    if (!run.start(o.cli, sim.link(), kFastBaud, stations, kMaxMb, error))
        return false;

    ProcessSample first, atWarmUp, last;
    bool warm = false;
    qint64 done = 0, warmAt = 0;
    std::int64_t rssMax = 0;
    qint64 dbMax = 0, walMax = 0;
    // fdMin starts far above any real count so the first post-warm-up sample sets it.
    int fdMin = 1 << 30, fdMax = 0;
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
        // readingsSoFar rests on sequence numbers, so rows pruned from the 1 MB store still count.
        done = readingsSoFar(*run.store());
        dbMax = std::max(dbMax, fileSize(run.storePath()));
        walMax = std::max(walMax, fileSize(run.storePath() + QStringLiteral("-wal")));
        // The warm-up point is the first sample at or past warmUp; warmAt keeps the count actually
        // reached then, which may be above it.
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
        if (done >= o.readings)
            break;
        if (wallMs() - started > 3600 * 1000) {
            *error = QStringLiteral("fewer than %1 readings in an hour").arg(o.readings);
            return false;
        }
    }
    // The time runs from before the monitor's start, so the rate below includes its start-up.
    const double seconds = double(wallMs() - started) / 1000.0;
    if (!run.stop(error))
        return false;
    sim.stop();
    // Checked after the monitor has stopped, through the read-only store kept open.
    const QString integrity = run.store()->integrityCheck();
    const qint64 used = run.store()->usedBytes();
    const qint64 kept = qint64(run.store()->rows().size());
    const QStringList logLines = run.log().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const qint64 pruneLines = std::count_if(logLines.begin(), logLines.end(), [](const QString &l) {
        return l.contains(QLatin1String("prune"));
    });

    // 1 MB is taken as 1048576 bytes here.
    const qint64 limit = qint64(kMaxMb) * 1024 * 1024;
    const qint64 growth = last.residentBytes - atWarmUp.residentBytes;
    const auto verdict = [](bool met) {
        return met ? ResultTable::Verdict::Met : ResultTable::Verdict::Missed;
    };
    // Met only if memory grew by under 1 MiB from warm-up to the end and the peak after warm-up
    // also stayed under 1 MiB above it.
    table->addRow(QStringLiteral("3"),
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
    // Met only when every post-warm-up sample saw the same number of open descriptors.
    table->addRow(QStringLiteral("3"),
                  QStringLiteral("  open descriptors: at the start; fewest, most after warm-up"),
                  QStringLiteral("%1; %2, %3").arg(first.openFiles).arg(fdMin).arg(fdMax),
                  QString(), QString(), QStringLiteral("constant"), verdict(fdMin == fdMax));
    // Both the data in use at the end and the largest store file seen must stay within the limit;
    // the write-ahead log is shown but not part of the verdict.
    table->addRow(QStringLiteral("3"),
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
    table->addRow(QStringLiteral("3"),
                  QStringLiteral("  integrity check after SIGTERM; log lines (of them on pruning)"),
                  integrity.left(40),
                  QStringLiteral("%1 (%2)").arg(logLines.size()).arg(pruneLines), QString(),
                  QStringLiteral("ok"), verdict(integrity == QLatin1String("ok")));
    return true;
}

// ---- dead: a dead station among three at 1 s --------------------------------------------------

bool runDead(const Options &o, ResultTable *table, QString *error) {
    // The whole run's rows are read after the monitor has stopped; there is no separate warm-up or
    // measured window here.
    progress(QStringLiteral("three stations at 1 s, station 1 dead, %1 s").arg(o.deadSeconds));
    // The sensor serves 2 and 3 only. The dead station comes first in the config, so that it is
    // polled first whenever all three are due together: the live ones wait behind it.
    SimulatorProcess sim(SimulatorProcess::Log::Forwarded);
    if (!sim.start(QStringList{QStringLiteral("--address"), QStringLiteral("2,3")} + pacedSim())) {
        *error = sim.errorString();
        return false;
    }
    MonitorRun run;
    // Station 1 is first and absent from the sensor's addresses, so every one of its polls ends
    // without a reply.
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
    // Every row of station 1 counts as a try, and the gaps between consecutive tries are shown in
    // seconds. Any error row of a live station fails the part; otherwise each live station's gaps
    // between consecutive readings, in ms, are pooled into intervals.
    for (const monitor::StoredReading &r : run.store()->rows()) {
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
    // 0 when no live interval was found; the verdict then fails on the count.
    const double shortest =
        intervals.empty() ? 0 : *std::min_element(intervals.begin(), intervals.end());
    // Once offline, the dead station costs one timeout (300 ms) a try; a live one may also wait
    // for the other live one's exchange and its own: the interval plus that.
    const double bound = 1000 + 300 + 2 * double(monitor::exchangeMicroseconds(kLineBaud)) / 1000.0;
    // Met only when there is at least one interval and the 99th percentile stays within the bound.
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

// ---- mqtt: the publishing's cost, and a backlog after an outage -------------------------------

// Debian's mosquitto on a free loopback port, its config and log in a temporary folder; the port
// is chosen at once, so that a monitor can be pointed at it before the broker runs.
class LocalBroker {
public:
    // The port is picked on construction, before any broker runs; 0 means none was found, which
    // start() reports.
    LocalBroker() : m_port(loopback::freePort()) {}

    int port() const { return m_port; }
    long pid() const { return m_child.pid(); }
    QString url() const { return QStringLiteral("mqtt://127.0.0.1:%1").arg(m_port); }

    bool start(QString *error) {
        // Searched on PATH first, then in /usr/sbin.
        QString program = QStandardPaths::findExecutable(QStringLiteral("mosquitto"));
        if (program.isEmpty())
            program = QStandardPaths::findExecutable(QStringLiteral("mosquitto"),
                                                     {QStringLiteral("/usr/sbin")});
        if (program.isEmpty() || !m_dir.isValid() || m_port == 0) {
            *error = QStringLiteral("mosquitto is not installed (scripts/deps), or no temporary "
                                    "folder or free port");
            return false;
        }
        // Run as root, the broker would drop to the user mosquitto; it stays who we are.
        const passwd *me = ::getpwuid(::getuid());
        // No persistence, so each run starts empty; the log goes to stderr, which becomes the log
        // file; the listener binds only to the loopback address at the chosen port and allows
        // anonymous clients.
        const QByteArray conf = QStringLiteral("persistence false\nlog_dest stderr\nuser %1\n"
                                               "allow_anonymous true\nlistener %2 127.0.0.1\n")
                                    .arg(QString::fromLocal8Bit(me ? me->pw_name : "root"))
                                    .arg(m_port)
                                    .toUtf8();
        QFile file(m_dir.filePath(QStringLiteral("mosquitto.conf")));
        if (!file.open(QIODevice::WriteOnly) || file.write(conf) != conf.size()) {
            *error = file.fileName() + QStringLiteral(": ") + file.errorString();
            return false;
        }
        file.close();
        const QString log = m_dir.filePath(QStringLiteral("mosquitto.log"));
        if (!m_child.start(program, {QStringLiteral("-c"), file.fileName()},
                           m_dir.filePath(QStringLiteral("stdout")), error, log))
            return false;
        // Waits up to 5 s for the port to accept connections, checking every 10 ms; the wait ends
        // early if mosquitto exits, and the error then carries its log.
        const qint64 until = wallMs() + 5000;
        while (wallMs() < until && m_child.running()) {
            if (loopback::acceptsConnections(m_port))
                return true;
            sleepMs(10);
        }
        QFile logFile(log);
        *error = QStringLiteral("mosquitto does not listen on %1: %2")
                     .arg(m_port)
                     .arg(logFile.open(QIODevice::ReadOnly) ? QString::fromUtf8(logFile.readAll())
                                                            : QString());
        return false;
    }

    // Does nothing unless the broker is running, so calling it again, as the destructor does after
    // an explicit stop, is harmless; the wait's outcome is not checked.
    void stop() {
        if (!m_child.running())
            return;
        m_child.signal(SIGTERM);
        rusage usage{};
        int status = 0;
        m_child.wait(3000, &usage, &status);
    }

    ~LocalBroker() { stop(); }

private:
    QTemporaryDir m_dir;
    int m_port = 0;
    ChildProcess m_child;
};

// The [mqtt] table of a monitor that publishes to broker.
QString mqttTable(const LocalBroker &broker, const QString &name) {
    return QStringLiteral("\n[mqtt]\nurl = \"%1\"\ntopic_prefix = \"bench/%2\"\n"
                          "client_id = \"qx-bench-%2\"\n")
        .arg(broker.url(), name);
}

// The label names the process in the error, so a failure among several samples says which one was
// gone.
std::optional<ProcessSample> sample(long pid, const QString &who, QString *error) {
    ProcessSample s;
    if (sampleProcess(pid, &s))
        return s;
    *error = QStringLiteral("cannot read /proc/%1 (%2)").arg(pid).arg(who);
    return std::nullopt;
}

// Two monitors at once, each with a sensor of its own (two stations at 100 ms, a 19200-baud line),
// measured over the same window: they share the machine's load, so the ratio is fair even when
// the machine is busy. The broker's CPU is shown beside, but not counted; nothing subscribes.
bool runMqttCpu(const Options &o, ResultTable *table, QString *error) {
    progress(QStringLiteral("CPU: two monitors side by side, two stations at 100 ms each, one "
                            "publishing to a local broker, %1 s")
                 .arg(o.cpuSeconds));
    LocalBroker broker;
    if (!broker.start(error))
        return false;
    SimulatorProcess simPlain(SimulatorProcess::Log::FramesInFile);
    SimulatorProcess simMqtt(SimulatorProcess::Log::FramesInFile);
    if (!simPlain.start(QStringList{QStringLiteral("--address"), QStringLiteral("1,2")} +
                        pacedSim())) {
        *error = simPlain.errorString();
        return false;
    }
    if (!simMqtt.start(QStringList{QStringLiteral("--address"), QStringLiteral("1,2")} +
                       pacedSim())) {
        *error = simMqtt.errorString();
        return false;
    }
    MonitorRun plain, mqtt;
    if (!plain.start(o.cli, simPlain.link(), kLineBaud, {{1, 100}, {2, 100}}, 500, error) ||
        !mqtt.start(o.cli, simMqtt.link(), kLineBaud, {{1, 100}, {2, 100}}, 500, error,
                    mqttTable(broker, QStringLiteral("cpu"))))
        return false;
    sleepMs(2000); // warm-up: both stations found, the broker connected
    if (!mqtt.log().contains(QLatin1String("connected to the MQTT broker"))) {
        *error =
            QStringLiteral("the publishing monitor did not connect; its log:\n%1").arg(mqtt.log());
        return false;
    }
    // The three samples are taken one after another on each side, so each process's window is
    // offset from the others by a few reads of /proc.
    const qint64 startMs = wallMs();
    const auto plainBefore = sample(plain.pid(), QStringLiteral("monitor"), error);
    const auto mqttBefore = sample(mqtt.pid(), QStringLiteral("monitor with MQTT"), error);
    const auto brokerBefore = sample(broker.pid(), QStringLiteral("broker"), error);
    if (!plainBefore || !mqttBefore || !brokerBefore)
        return false;
    sleepMs(qint64(o.cpuSeconds) * 1000);
    const auto plainAfter = sample(plain.pid(), QStringLiteral("monitor"), error);
    const auto mqttAfter = sample(mqtt.pid(), QStringLiteral("monitor with MQTT"), error);
    const auto brokerAfter = sample(broker.pid(), QStringLiteral("broker"), error);
    const qint64 endMs = wallMs();
    if (!plainAfter || !mqttAfter || !brokerAfter)
        return false;
    // The window's last readings get a second to be acknowledged before the published flags are
    // counted; rows after endMs are not counted at all.
    sleepMs(1000); // the last readings of the window acknowledged
    const auto inWindow = [&](MonitorRun &run) {
        return run.store()->rows({}, startMs, endMs - 1);
    };
    const std::vector<monitor::StoredReading> mqttRows = inWindow(mqtt);
    const int published =
        int(std::count_if(mqttRows.begin(), mqttRows.end(),
                          [](const monitor::StoredReading &r) { return r.record && r.published; }));
    const RowCount cPlain = countRows(inWindow(plain));
    const RowCount cMqtt = countRows(mqttRows);
    // Rows are counted before the monitors stop, through the stores kept open.
    if (!plain.stop(error) || !mqtt.stop(error))
        return false;
    broker.stop();
    const double plainNs = double(plainAfter->onCpuNs - plainBefore->onCpuNs);
    const double mqttNs = double(mqttAfter->onCpuNs - mqttBefore->onCpuNs);
    const double brokerNs = double(brokerAfter->onCpuNs - brokerBefore->onCpuNs);
    const double plainPer = cPlain.readings > 0 ? plainNs / cPlain.readings : 0;
    const double mqttPer = cMqtt.readings > 0 ? mqttNs / cMqtt.readings : 0;
    // 0 when the storing monitor had no CPU per reading, which gives a missed goal.
    const double ratio = plainPer > 0 ? mqttPer / plainPer : 0;
    const double seconds = double(endMs - startMs) / 1000.0;
    table->addRow(QStringLiteral("5"),
                  QStringLiteral("CPU per reading, 20 a second at 19200 baud (%1 s, side by side): "
                                 "monitor publishing to a local broker vs only storing")
                      .arg(fixed(seconds, 1)),
                  QStringLiteral("%1 (%2 ms / %3)")
                      .arg(perReading(mqttNs, cMqtt.readings))
                      .arg(fixed(mqttNs / 1e6, 1))
                      .arg(cMqtt.readings),
                  QStringLiteral("without [mqtt] %1 (%2 ms / %3)")
                      .arg(perReading(plainNs, cPlain.readings))
                      .arg(fixed(plainNs / 1e6, 1))
                      .arg(cPlain.readings),
                  ratioText(ratio), QStringLiteral("≤ 1.5×"),
                  ratio > 0 && ratio <= 1.5 ? ResultTable::Verdict::Met
                                            : ResultTable::Verdict::Missed);
    // Met only when every reading in the window has been acknowledged by the broker.
    table->addRow(QStringLiteral("5"),
                  QStringLiteral("  of the window's readings, acknowledged by the broker 1 s after "
                                 "it; the broker's CPU per reading (not counted above)"),
                  QStringLiteral("%1 of %2").arg(published).arg(cMqtt.readings),
                  QStringLiteral("broker %1 (%2 ms)")
                      .arg(perReading(brokerNs, cMqtt.readings))
                      .arg(fixed(brokerNs / 1e6, 1)),
                  QString(), QStringLiteral("all"),
                  cMqtt.readings > 0 && published == cMqtt.readings ? ResultTable::Verdict::Met
                                                                    : ResultTable::Verdict::Missed);
    return true;
}

// The first moment a log line holding needle was seen, polled by the caller; 0 until then.
struct LogMark {
    QLatin1String needle;
    qint64 atMs = 0;
    QString line;
    // Once set, atMs and line never change; until then the whole log is scanned on each call.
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

// The broker's port is fixed but nothing listens, so the monitor stores while the broker is down
// until the store holds the backlog of unpublished readings. Then the broker starts and, every 100
// ms, the log and store are checked for the connect, the drain message and the count still
// unpublished. The loop ends 10 s after catching up, or sooner once "backlog drained" is seen; 10
// minutes of filling or 240 s after the broker's start fail the part.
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
    LocalBroker broker; // its port chosen, nothing listening yet
    MonitorRun run;
    const qint64 started = wallMs();
    // max_mb 200 keeps pruning from dropping unpublished rows during the fill.
    if (!run.start(o.cli, sim.link(), kFastBaud, stations, 200, error,
                   mqttTable(broker, QStringLiteral("backlog"))))
        return false;
    const auto atStart = sample(run.pid(), QStringLiteral("monitor"), error);
    if (!atStart)
        return false;

    // The outage: the store fills; its unpublished rows counted read-only.
    qint64 unpublished = 0;
    while ((unpublished = run.store()->unpublishedCount()) < o.backlog) {
        ProcessSample alive;
        // A negative count means the store could not be counted; either that or a monitor gone
        // from /proc ends the part.
        if (unpublished < 0 || !sampleProcess(run.pid(), &alive)) {
            *error = QStringLiteral("the store cannot be counted, or the monitor ended; its "
                                    "log:\n%1")
                         .arg(run.log());
            return false;
        }
        if (wallMs() - started > 600 * 1000) {
            *error =
                QStringLiteral("fewer than %1 unpublished readings in 10 minutes").arg(o.backlog);
            return false;
        }
        sleepMs(200);
    }
    const double fillSeconds = double(wallMs() - started) / 1000.0;

    // The broker back: the monitor connects at its next try of the back-off, publishes its
    // backlog and says when it is drained; its memory sampled every 100 ms meanwhile.
    const auto atOutageEnd = sample(run.pid(), QStringLiteral("monitor"), error);
    if (!atOutageEnd)
        return false;
    const qint64 brokerAt = wallMs();
    if (!broker.start(error))
        return false;
    LogMark connected{QLatin1String("connected to the MQTT broker"), 0, {}};
    // Looked for only from the connect on, so a matching line from before the outage's end is not
    // taken.
    LogMark announced{QLatin1String(" stored reading"), 0, {}};
    LogMark drained{QLatin1String("backlog drained"), 0, {}};
    std::int64_t rssPeak = 0; // from the connect on
    ProcessSample atConnect = *atOutageEnd, last = *atOutageEnd;
    // Caught up: the store's unpublished readings no more than a round of the stations (the
    // latest polls, in flight). Polling goes on, so the count rarely stays at 0.
    qint64 caughtUpAt = 0, lastTrace = 0, atConnectCount = 0;
    std::int64_t rssAtCaughtUp = 0;
    // Runs until caught up, then on until "backlog drained" has been logged or 10 s have passed
    // since catching up.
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
        // The sample and count at the first poll that found the connect line; atConnectCount is
        // the backlog the drain rate is worked out from.
        if (!wasConnected && connected.atMs != 0) {
            atConnect = last;
            atConnectCount = run.store()->unpublishedCount();
        }
        if (connected.atMs != 0)
            announced.look(log, now);
        drained.look(log, now);
        if (connected.atMs == 0)
            continue;
        // The peak covers the connect to the moment of catching up only.
        if (caughtUpAt == 0)
            rssPeak = std::max(rssPeak, last.residentBytes);
        const qint64 left = run.store()->unpublishedCount();
        if (now - lastTrace >= 5000) {
            lastTrace = now;
            progress(QStringLiteral("%1 s after the connect: %2 unpublished, VmRSS %3")
                         .arg(fixed(double(now - connected.atMs) / 1000.0, 1))
                         .arg(left)
                         .arg(mib(last.residentBytes)));
        }
        // At most one poll of the stations' readings left, e.g. 50 with 50 stations, counts as
        // caught up; a negative count, a failure, never does.
        if (caughtUpAt == 0 && left >= 0 && left <= kStations) {
            caughtUpAt = now;
            rssAtCaughtUp = last.residentBytes;
        }
        // Measured from the broker's start, so the reconnect back-off counts against the 240 s.
        if (now - brokerAt > 240 * 1000) {
            *error = QStringLiteral("the backlog was not published within 240 s of the broker's "
                                    "start (%1 unpublished); the monitor's log:\n%2")
                         .arg(left)
                         .arg(log);
            return false;
        }
    }
    // Kept for the last row of the table; a few of the rows still unpublished are also logged as
    // progress.
    const qint64 leftAfter = run.store()->unpublishedCount();
    for (const monitor::StoredReading &r : run.store()->unpublished(0, 5))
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
    const QStringList logLines = run.log().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const qint64 lockedLines =
        std::count_if(logLines.begin(), logLines.end(), [](const QString &l) {
            return l.contains(QLatin1String("database is locked"));
        });

    // From the connect to catching up; the drain rate shown below is atConnectCount over this
    // time, e.g. 10000 in 20 s gives 500 /s.
    const double drainSeconds = double(caughtUpAt - connected.atMs) / 1000.0;
    const auto verdict = [](bool met) {
        return met ? ResultTable::Verdict::Met : ResultTable::Verdict::Missed;
    };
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
    // The log line found at the connect is shown without its first space-separated field.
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
    // Met when memory from the connect to catching up never rose 1 MiB or more above the level at
    // the connect.
    table->addRow(
        QStringLiteral("6"),
        QStringLiteral("  resident memory, sampled every 100 ms: at the connect / most "
                       "until caught up / then"),
        QStringLiteral("%1 / %2 / %3 (%4)")
            .arg(mib(atConnect.residentBytes), mib(rssPeak), mib(rssAtCaughtUp), signedKib(growth)),
        QStringLiteral("at the monitor's start %1, at the outage's end %2")
            .arg(mib(atStart->residentBytes), mib(atOutageEnd->residentBytes)),
        QString(), QStringLiteral("< 1 MiB growth"), verdict(growth < 1024 * 1024));
    table->addRow(QStringLiteral("6"),
                  QStringLiteral("  unpublished readings in the store at the end of the run"),
                  QString::number(leftAfter), QString(), QString(), QString(),
                  ResultTable::Verdict::None);
    return true;
}

// Any failure of an option's number check or an unknown --only part returns false, which main
// turns into exit status 2.
bool parse(const QCoreApplication &app, Options *o) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Measures qx7305t-cli monitor against the virtual sensor."));
    parser.addHelpOption();
    const QCommandLineOption only(QStringLiteral("only"),
                                  QStringLiteral("comma-separated parts: line, cpu, endurance, "
                                                 "dead, mqtt-cpu, mqtt-backlog (all)"),
                                  QStringLiteral("parts"));
    const QCommandLineOption lineSeconds(QStringLiteral("line-seconds"),
                                         QStringLiteral("ten stations measured for (20)"),
                                         QStringLiteral("s"));
    const QCommandLineOption cpuSeconds(QStringLiteral("cpu-seconds"),
                                        QStringLiteral("monitor and watch measured for (30 each)"),
                                        QStringLiteral("s"));
    const QCommandLineOption readings(QStringLiteral("readings"),
                                      QStringLiteral("readings of the endurance run (100000)"),
                                      QStringLiteral("n"));
    const QCommandLineOption deadSeconds(QStringLiteral("dead-seconds"),
                                         QStringLiteral("length of the dead-station run (60)"),
                                         QStringLiteral("s"));
    const QCommandLineOption backlog(QStringLiteral("backlog"),
                                     QStringLiteral("readings stored while the broker is down "
                                                    "(10000)"),
                                     QStringLiteral("n"));
    const QCommandLineOption cli(QStringLiteral("cli"), QStringLiteral("qx7305t-cli program"),
                                 QStringLiteral("path"));
    parser.addOptions({only, lineSeconds, cpuSeconds, readings, deadSeconds, backlog, cli});
    parser.process(app);
    if (!bench::numberOption(parser, lineSeconds, &o->lineSeconds, 1, progress) ||
        !bench::numberOption(parser, cpuSeconds, &o->cpuSeconds, 1, progress) ||
        !bench::numberOption(parser, readings, &o->readings, 100, progress) ||
        !bench::numberOption(parser, deadSeconds, &o->deadSeconds, 5, progress) ||
        !bench::numberOption(parser, backlog, &o->backlog, 100, progress))
        return false;
    // --only replaces the parts to run; names are checked against the full list, and a duplicate
    // does no harm since main only tests membership. An empty value such as "," runs no part.
    if (parser.isSet(only)) {
        const QStringList known = o->phases;
        o->phases = parser.value(only).split(QLatin1Char(','), Qt::SkipEmptyParts);
        for (const QString &p : o->phases) {
            if (!known.contains(p)) {
                progress(QStringLiteral("unknown part \"%1\" (known: %2)")
                             .arg(p, known.join(QStringLiteral(", "))));
                return false;
            }
        }
    }
    if (parser.isSet(cli))
        o->cli = parser.value(cli);
    return true;
}

} // namespace

// Exit status 2 for bad options, 1 if any part could not be measured, 0 otherwise. The table is
// printed even when parts failed, with the load average from before the first part and after the
// last.
int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    Options o;
    if (!parse(app, &o))
        return 2;
    const QString loadAtStart = bench::loadAverage();
    ResultTable table;
    bool allRan = true;
    // The fixed order in which parts run, whatever order --only gave.
    const struct {
        const char *name;
        bool (*run)(const Options &, ResultTable *, QString *);
    } parts[] = {{"line", runLine}, {"cpu", runCpu},          {"endurance", runEndurance},
                 {"dead", runDead}, {"mqtt-cpu", runMqttCpu}, {"mqtt-backlog", runMqttBacklog}};
    for (const auto &part : parts) {
        if (!o.phases.contains(QLatin1String(part.name)))
            continue;
        QString error;
        // A part that fails is reported and the next one still runs.
        if (!part.run(o, &table, &error)) {
            progress(QStringLiteral("%1 could not be measured: %2")
                         .arg(QLatin1String(part.name), error));
            allRan = false;
        }
    }
    std::printf("\nqx7305t-cli monitor benchmark: %d cores, load average %s at the start and %s at "
                "the end; virtual sensor on a pseudo-terminal\n\n",
                QThread::idealThreadCount(), qPrintable(loadAtStart),
                qPrintable(bench::loadAverage()));
    table.print(stdout);
    return allRan ? 0 : 1;
}
