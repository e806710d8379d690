// gateway: the line behind a Modbus TCP gateway (the virtual sensor serving --tcp, answering at
// once). Ten stations at 100 ms: readings a second against a bare TCP master keeping the same
// schedule on the same server, and the CPU per reading against the same monitor on a
// pseudo-terminal; then the endurance measure (o.readings readings, 50 stations) through the
// gateway, for the memory.
#include "bench/monitor/MonitorBench.h"
#include "bench/monitor/MonitorRun.h"
#include "config/MonitorConfig.h"
#include "modbus/Mbap.h"
#include "modbus/RequestFrame.h"
#include "operations/SensorRecord.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace monitorbench {

namespace {

constexpr int kStations = 10;

// "tcp://127.0.0.1:PORT" as the virtual sensor prints it.
int tcpPort(const QString &address) {
    return address.section(QLatin1Char(':'), -1).toInt();
}

struct BareFigures {
    double rate = 0; // exchanges a second
    int exchanges = 0;
};

// The least a Modbus TCP master can do: one connection, TCP_NODELAY, the stations in turn with
// one request outstanding, each reply read until the MBAP judgement has it, nothing else. With
// intervalMs > 0 each station is asked no more often than that, as the monitor's config asks;
// with 0, as fast as the gateway answers.
std::optional<BareFigures> bareTcpMaster(int port, int intervalMs, int seconds, QString *error) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(std::uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    if (fd < 0 || ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0 ||
        ::connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0) {
        *error = QStringLiteral("bare TCP master: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        if (fd >= 0)
            ::close(fd);
        return std::nullopt;
    }
    const qint64 start = wallMs();
    std::vector<qint64> due(kStations, start);
    std::uint16_t transaction = 0;
    int exchanges = 0;
    bool ok = true;
    for (int next = 0; ok && wallMs() - start < qint64(seconds) * 1000;
         next = (next + 1) % kStations) {
        if (intervalMs > 0) {
            sleepMs(due[size_t(next)] - wallMs());
            due[size_t(next)] = std::max(due[size_t(next)] + intervalMs, wallMs());
        }
        const std::uint8_t station = std::uint8_t(next + 1);
        const RequestFrame body =
            modbus::measurementQueryBody(station, 0x03, kRecordStart, kRecordCount);
        // The PDU is the RTU body without its address and CRC.
        const auto frame = modbus::mbapFrame(++transaction, station, body.data() + 1, 5);
        ok = ::write(fd, frame.data(), frame.size()) == ssize_t(frame.size());
        std::uint8_t reply[512];
        std::size_t got = 0;
        const modbus::ReplyExpectation expected{station, 0x03,
                                                std::size_t(modbus::readReplyLength(kRecordCount))};
        modbus::MbapJudgement j;
        while (ok && j.verdict == modbus::MbapVerdict::Incomplete) {
            pollfd pfd{fd, POLLIN, 0};
            const ssize_t n =
                ::poll(&pfd, 1, 1000) > 0 ? ::read(fd, reply + got, sizeof reply - got) : -1;
            ok = n > 0;
            got += ok ? std::size_t(n) : 0;
            if (ok)
                j = modbus::judgeMbapReply(reply, got, transaction, expected);
        }
        ok = ok && j.verdict == modbus::MbapVerdict::Judged &&
             j.judgement.verdict == modbus::ReplyVerdict::Accepted;
        if (ok)
            ++exchanges;
    }
    const qint64 elapsed = wallMs() - start;
    ::close(fd);
    // The gateway serves one client at a time: the next one is refused until it has seen this
    // one go.
    sleepMs(500);
    if (!ok) {
        *error =
            QStringLiteral("bare TCP master: no sound reply after %1 exchanges").arg(exchanges);
        return std::nullopt;
    }
    return BareFigures{exchanges * 1000.0 / double(elapsed), exchanges};
}

struct MonitorFigures {
    double rate = 0;
    int readings = 0;
    int errors = 0;
    double cpuNs = 0;
};

// The monitor with ten stations at 100 ms on port, measured from outside over o.lineSeconds.
std::optional<MonitorFigures> monitorOn(const Options &o, const QString &port, int baud,
                                        QString *error) {
    MonitorRun run;
    if (!run.start(o.cli, port, baud, fastStations(kStations), 500, error))
        return std::nullopt;
    sleepMs(3000); // warm-up: every station found, the store's pages in memory
    const auto w = measure(run.pid(), nullptr, o.lineSeconds, error);
    if (!w || !run.stop(error))
        return std::nullopt;
    const RowCount c = countRows(run.store()->rows({}, w->startMs, w->endMs - 1));
    return MonitorFigures{c.readings / w->seconds(), c.readings, c.errors, w->cpuNs()};
}

} // namespace

bool runGateway(const Options &o, ResultTable *table, QString *error) {
    progress(QStringLiteral("ten stations at 100 ms behind a Modbus TCP gateway, %1 s measured; "
                            "the same on a pseudo-terminal")
                 .arg(o.lineSeconds));
    SimulatorProcess gateway(SimulatorProcess::Log::Forwarded);
    if (!gateway.start({QStringLiteral("--tcp"), QStringLiteral("0"), QStringLiteral("--address"),
                        addressList(1, kStations)})) {
        *error = gateway.errorString();
        return false;
    }
    const int port = tcpPort(gateway.device());
    // One client at a time: the bare master has the gateway before the monitor and after it.
    const auto unpaced = bareTcpMaster(port, 0, 2, error);
    const auto bare =
        unpaced ? bareTcpMaster(port, config::kLowestIntervalMs, 5, error) : std::nullopt;
    if (!bare)
        return false;
    const auto tcp = monitorOn(o, gateway.device(), 0, error);
    if (!tcp)
        return false;
    gateway.stop();

    SimulatorProcess serial(SimulatorProcess::Log::Forwarded);
    if (!serial.start({QStringLiteral("--address"), addressList(1, kStations),
                       QStringLiteral("--baud"), QString::number(kFastBaud)})) {
        *error = serial.errorString();
        return false;
    }
    const auto pty = monitorOn(o, serial.link(), kFastBaud, error);
    if (!pty)
        return false;
    serial.stop();

    const auto verdict = [](bool met) {
        return met ? ResultTable::Verdict::Met : ResultTable::Verdict::Missed;
    };
    const double rateRatio = tcp->rate / bare->rate;
    table->addRow(QStringLiteral("7"),
                  QStringLiteral("Gateway, ten stations at 100 ms: readings a second (%1 s)")
                      .arg(o.lineSeconds),
                  QStringLiteral("%1 /s (%2 readings, %3 errors)")
                      .arg(fixed(tcp->rate, 1))
                      .arg(tcp->readings)
                      .arg(tcp->errors),
                  QStringLiteral("bare TCP master, same schedule %1 /s (%2 exchanges in 5 s)")
                      .arg(fixed(bare->rate, 1))
                      .arg(bare->exchanges),
                  fixed(rateRatio, 3), QStringLiteral("≥ 0.9"),
                  verdict(rateRatio >= 0.9 && tcp->errors == 0));
    table->addRow(QStringLiteral("7"),
                  QStringLiteral("  the bare master unpaced, as fast as the gateway answers (2 s)"),
                  QString(), QStringLiteral("%1 /s").arg(fixed(unpaced->rate, 0)), QString(),
                  QString(), ResultTable::Verdict::None);
    const double tcpPer = tcp->readings > 0 ? tcp->cpuNs / tcp->readings : 0;
    const double ptyPer = pty->readings > 0 ? pty->cpuNs / pty->readings : 0;
    const double cpuRatio = ptyPer > 0 ? tcpPer / ptyPer : 0;
    table->addRow(QStringLiteral("7"),
                  QStringLiteral("  CPU per reading through the gateway vs a pseudo-terminal at "
                                 "115200 baud"),
                  QStringLiteral("%1 (%2 readings)")
                      .arg(perReading(tcp->cpuNs, tcp->readings))
                      .arg(tcp->readings),
                  QStringLiteral("%1 (%2 readings, %3 /s)")
                      .arg(perReading(pty->cpuNs, pty->readings))
                      .arg(pty->readings)
                      .arg(fixed(pty->rate, 1)),
                  ratioText(cpuRatio), QStringLiteral("≤ 1.0×"),
                  verdict(cpuRatio > 0 && cpuRatio <= 1.0));

    progress(QStringLiteral("%1 readings from 50 stations at 100 ms through the gateway, store of "
                            "at most 1 MB")
                 .arg(o.readings));
    SimulatorProcess bus(SimulatorProcess::Log::Forwarded);
    if (!bus.start({QStringLiteral("--tcp"), QStringLiteral("0"), QStringLiteral("--address"),
                    addressList(1, 50)})) {
        *error = bus.errorString();
        return false;
    }
    return enduranceOn(o, bus, bus.device(), 0, fastStations(50), QStringLiteral("7"), table,
                       error);
}

} // namespace monitorbench
