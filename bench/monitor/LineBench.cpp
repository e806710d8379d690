// line: ten stations at 100 ms on a line paced as 19200 baud: readings a second against
// the line's most and a bare master's, and the CPU per reading meanwhile.
#include "bench/monitor/MonitorBench.h"
#include "bench/monitor/MonitorRun.h"
#include "config/LineLoad.h"
#include "config/MonitorConfig.h"
#include "modbus/Crc16.h"
#include "modbus/RequestFrame.h"
#include "modbus/RtuTiming.h"
#include "operations/SensorRecord.h"
#include "sim/LineTiming.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace monitorbench {

namespace {

constexpr int kRequestBytes = 8;
constexpr int kReplyBytes = modbus::readReplyLength(kRecordCount); // five registers: 15 bytes
// One exchange as the line carries it: request and reply, the silence after each, and the
// sensor's turnaround before it answers. The line is 8N1 (10-bit characters) and the virtual
// sensor paces it so, hence the line's most is counted at 10 bits; the same exchange with 11-bit
// characters (with parity) is shown beside it, scaled from the same rule.
double exchangeUs(int baud, int bitsPerCharacter) {
    const double scale = double(bitsPerCharacter) / double(modbus::kBitsPerCharacter);
    const double lineUs =
        double(modbus::characterTimeUs(baud)) * (kRequestBytes + kReplyBytes) +
        2.0 * double(modbus::silenceUs(baud));
    return scale * lineUs + double(sim::kTurnaroundUs);
}

// The least a master can do on the same line: the stations in turn, the request written, the
// reply read as it comes, then the 3.5-character silence the monitor keeps, and nothing else. Its
// rate is what this sensor allows on this machine at the moment, without a store or a scheduler.
std::optional<double> bareMasterRate(const QString &device, int stations, int seconds,
                                     QString *error) {
    const int fd = ::open(device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        *error = QStringLiteral("bare master: open %1: %2")
                     .arg(device, QString::fromLocal8Bit(strerror(errno)));
        return std::nullopt;
    }
    termios raw{};
    if (tcgetattr(fd, &raw) == 0) {
        cfmakeraw(&raw);
        tcsetattr(fd, TCSANOW, &raw);
    }
    const timespec silence{0, long(modbus::silenceUs(kLineBaud)) * 1000};
    const qint64 start = wallMs();
    int exchanges = 0;
    bool ok = true;
    while (ok && wallMs() - start < qint64(seconds) * 1000) {
        RequestFrame frame = modbus::measurementQueryBody(std::uint8_t(1 + exchanges % stations),
                                                          0x03, kRecordStart, kRecordCount);
        std::uint8_t hi = 0, lo = 0;
        modbus::completeFrame(frame, hi, lo);
        ok = ::write(fd, frame.data(), frame.size()) == ssize_t(frame.size());
        int got = 0;
        std::uint8_t reply[64];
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
        nanosleep(&silence, nullptr);
    }
    const qint64 elapsed = wallMs() - start;
    ::close(fd);
    if (!ok) {
        *error = QStringLiteral("bare master: no whole reply after %1 exchanges").arg(exchanges);
        return std::nullopt;
    }
    return exchanges * 1000.0 / double(elapsed);
}

} // namespace

bool runLine(const Options &o, ResultTable *table, QString *error) {
    progress(QStringLiteral("ten stations at 100 ms on a 19200-baud line, %1 s measured")
                 .arg(o.lineSeconds));
    SimulatorProcess sim(SimulatorProcess::Log::FramesInFile);
    if (!sim.start({QStringLiteral("--address"), addressList(1, 10), QStringLiteral("--line-delay"),
                    QStringLiteral("--baud"), QString::number(kLineBaud)})) {
        *error = sim.errorString();
        return false;
    }
    const auto bare = bareMasterRate(sim.device(), 10, 5, error);
    if (!bare)
        return false;
    MonitorRun run;
    if (!run.start(o.cli, sim.link(), kLineBaud, fastStations(10), 500, error))
        return false;
    sleepMs(3000); // warm-up: every station found, the store's pages in memory
    const auto w = measure(run.pid(), &sim, o.lineSeconds, error);
    if (!w || !run.stop(error))
        return false;
    const auto rows = run.store()->rows({}, w->startMs, w->endMs - 1);
    const RowCount c = countRows(rows);
    const double rate = c.readings / w->seconds();
    const double most = 1e6 / exchangeUs(kLineBaud, 10);
    int fewest = c.readings, busiest = 0;
    for (int a = 1; a <= 10; ++a) {
        const int n = c.perSensor.count(sensorName(a)) ? c.perSensor.at(sensorName(a)) : 0;
        fewest = std::min(fewest, n);
        busiest = std::max(busiest, n);
    }
    const auto verdict = [](bool met) {
        return met ? ResultTable::Verdict::Met : ResultTable::Verdict::Missed;
    };
    table->addRow(QStringLiteral("1"),
                  QStringLiteral("Ten stations at 100 ms, 19200 baud: readings a second (%1 s)")
                      .arg(fixed(w->seconds(), 1)),
                  QStringLiteral("%1 /s").arg(fixed(rate, 1)),
                  QStringLiteral("line's most %1 /s (%2 ms an exchange, 10-bit characters)")
                      .arg(fixed(most, 1), fixed(exchangeUs(kLineBaud, 10) / 1000, 2)),
                  fixed(rate / most, 3), QStringLiteral("≥ 0.9"), verdict(rate >= 0.9 * most));
    table->addRow(QStringLiteral("1"),
                  QStringLiteral("  the same line at 11-bit characters; "
                                 "as --check counts an exchange"),
                  QString(),
                  QStringLiteral("%1 /s; %2 /s (%3 ms, 5 ms turnaround)")
                      .arg(fixed(1e6 / exchangeUs(kLineBaud, 11), 1),
                           fixed(1e6 / double(config::exchangeMicroseconds(kLineBaud)), 1),
                           fixed(double(config::exchangeMicroseconds(kLineBaud)) / 1000, 2)),
                  QString(), QString(), ResultTable::Verdict::None);
    table->addRow(QStringLiteral("1"),
                  QStringLiteral("  a bare master on the same sensor just before (5 s)"), QString(),
                  QStringLiteral("%1 /s").arg(fixed(*bare, 1)), fixed(rate / *bare, 3), QString(),
                  ResultTable::Verdict::None);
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

} // namespace monitorbench
