// http-cpu: two monitors side by side with [http], each with two stations at 100 ms on a sensor
// of its own, one scraped every 5 s, then the other: CPU per reading, scraped against not.
// http-abuse: one monitor (two stations at 100 ms) quiet, then under bad clients (a 100 KB header,
// 200 idle connections held open for 5 s, then a burst of 10,000 requests): readings a second, the
// polling thread's CPU per reading and the whole monitor's, its resident memory.
#include "bench/monitor/HttpClient.h"
#include "bench/monitor/MonitorBench.h"
#include "bench/monitor/MonitorRun.h"
#include "tests/support/LoopbackPort.h"

#include <atomic>
#include <cmath>
#include <thread>
#include <unistd.h>
#include <vector>

namespace monitorbench {

namespace {

QString httpTable(int port) {
    return QStringLiteral("\n[http]\nlisten = \"127.0.0.1:%1\"\n").arg(port);
}

bool startPair(SimulatorProcess &sim, QString *error) {
    if (sim.start(QStringList{QStringLiteral("--address"), QStringLiteral("1,2")} + pacedSim()))
        return true;
    *error = sim.errorString();
    return false;
}

// What one window of the abuse part saw.
struct Seen {
    double seconds = 0;
    int readings = 0;
    double loopNs = 0; // the polling thread (the main thread: the loop runs in it)
    double allNs = 0;
    qint64 rssBytes = 0;
};

std::optional<Seen> watch(MonitorRun &run, const std::function<void()> &meanwhile, QString *error) {
    const long pid = run.pid();
    const qint64 loopBefore = threadCpuNs(pid, pid);
    const auto before = sample(pid, QStringLiteral("monitor"), error);
    const qint64 startMs = wallMs();
    meanwhile();
    const qint64 endMs = wallMs();
    const qint64 loopAfter = threadCpuNs(pid, pid);
    const auto after = sample(pid, QStringLiteral("monitor"), error);
    if (!before || !after || loopBefore < 0 || loopAfter < 0)
        return std::nullopt;
    Seen s;
    s.seconds = double(endMs - startMs) / 1000.0;
    s.readings = countRows(run.store()->rows({}, startMs, endMs - 1)).readings;
    s.loopNs = double(loopAfter - loopBefore);
    s.allNs = double(after->onCpuNs - before->onCpuNs);
    s.rssBytes = after->residentBytes;
    return s;
}

// One half of the http-cpu part: both monitors measured over the same window while one of them
// is scraped every 5 s.
struct Half {
    double scrapedNs = 0, idleNs = 0;
    int scrapedReadings = 0, idleReadings = 0;
    int scrapes = 0, answered = 0;
    double perScraped() const { return scrapedReadings ? scrapedNs / scrapedReadings : 0; }
    double perIdle() const { return idleReadings ? idleNs / idleReadings : 0; }
};

std::optional<Half> half(MonitorRun &scraped, int port, MonitorRun &idle, int seconds,
                         QString *error) {
    const qint64 startMs = wallMs();
    const auto scrapedBefore = sample(scraped.pid(), QStringLiteral("monitor"), error);
    const auto idleBefore = sample(idle.pid(), QStringLiteral("monitor"), error);
    if (!scrapedBefore || !idleBefore)
        return std::nullopt;
    Half h;
    const qint64 endAtMs = startMs + qint64(seconds) * 1000;
    while (wallMs() < endAtMs) {
        h.answered += httpGet(port, "/metrics").status == 200 ? 1 : 0;
        ++h.scrapes;
        sleepMs(std::min<qint64>(5000, endAtMs - wallMs()));
    }
    const auto scrapedAfter = sample(scraped.pid(), QStringLiteral("monitor"), error);
    const auto idleAfter = sample(idle.pid(), QStringLiteral("monitor"), error);
    const qint64 endMs = wallMs();
    if (!scrapedAfter || !idleAfter)
        return std::nullopt;
    h.scrapedNs = double(scrapedAfter->onCpuNs - scrapedBefore->onCpuNs);
    h.idleNs = double(idleAfter->onCpuNs - idleBefore->onCpuNs);
    h.scrapedReadings = countRows(scraped.store()->rows({}, startMs, endMs - 1)).readings;
    h.idleReadings = countRows(idle.store()->rows({}, startMs, endMs - 1)).readings;
    return h;
}

} // namespace

// Two monitors with [http], each two stations at 100 ms on a sensor of its own, measured over the
// same windows: in the first half A is scraped every 5 s and B not, in the second the other way
// round. Two processes doing the same work differ by up to 20% here; the ratio of the two
// halves' ratios cancels what is each process's own, leaving what the scraping costs.
bool runHttpCpu(const Options &o, ResultTable *table, QString *error) {
    progress(QStringLiteral("CPU: two monitors side by side, two stations at 100 ms each, each "
                            "scraped every 5 s for half of %1 s")
                 .arg(o.cpuSeconds));
    SimulatorProcess simA(SimulatorProcess::Log::FramesInFile);
    SimulatorProcess simB(SimulatorProcess::Log::FramesInFile);
    if (!startPair(simA, error) || !startPair(simB, error))
        return false;
    const int portA = loopback::freePort(), portB = loopback::freePort();
    MonitorRun a, b;
    if (!a.start(o.cli, simA.link(), kLineBaud, {{1, 100}, {2, 100}}, 500, error,
                 httpTable(portA)) ||
        !b.start(o.cli, simB.link(), kLineBaud, {{1, 100}, {2, 100}}, 500, error, httpTable(portB)))
        return false;
    sleepMs(2000);
    const int seconds = std::max(10, o.cpuSeconds / 2);
    const auto first = half(a, portA, b, seconds, error);
    const auto second = first ? half(b, portB, a, seconds, error) : std::nullopt;
    if (!second || !a.stop(error) || !b.stop(error))
        return false;
    const double r1 = first->perIdle() > 0 ? first->perScraped() / first->perIdle() : 0;
    const double r2 = second->perIdle() > 0 ? second->perScraped() / second->perIdle() : 0;
    const double ratio = std::sqrt(r1 * r2);
    const double scrapedNs = first->scrapedNs + second->scrapedNs;
    const double idleNs = first->idleNs + second->idleNs;
    const int scrapedReadings = first->scrapedReadings + second->scrapedReadings;
    const int idleReadings = first->idleReadings + second->idleReadings;
    const int scrapes = first->scrapes + second->scrapes;
    const int answered = first->answered + second->answered;
    table->addRow(QStringLiteral("9"),
                  QStringLiteral("CPU per reading, 20 a second at 19200 baud (2 × %1 s, side by "
                                 "side, roles swapped): monitor scraped every 5 s (%2 scrapes, %3 "
                                 "answered) vs not scraped; the halves' ratios %4 and %5")
                      .arg(seconds)
                      .arg(scrapes)
                      .arg(answered)
                      .arg(ratioText(r1), ratioText(r2)),
                  QStringLiteral("%1 (%2 ms / %3)")
                      .arg(perReading(scrapedNs, scrapedReadings))
                      .arg(fixed(scrapedNs / 1e6, 1))
                      .arg(scrapedReadings),
                  QStringLiteral("not scraped %1 (%2 ms / %3)")
                      .arg(perReading(idleNs, idleReadings))
                      .arg(fixed(idleNs / 1e6, 1))
                      .arg(idleReadings),
                  ratioText(ratio), QStringLiteral("≤ 1.05×"),
                  ratio > 0 && ratio <= 1.05 && answered == scrapes ? ResultTable::Verdict::Met
                                                                    : ResultTable::Verdict::Missed);
    return true;
}

bool runHttpAbuse(const Options &o, ResultTable *table, QString *error) {
    const int quietSeconds = std::max(10, o.cpuSeconds / 2);
    progress(QStringLiteral("HTTP: two stations at 100 ms, %1 s quiet, then under bad clients")
                 .arg(quietSeconds));
    SimulatorProcess sim(SimulatorProcess::Log::FramesInFile);
    if (!startPair(sim, error))
        return false;
    const int port = loopback::freePort();
    MonitorRun run;
    if (!run.start(o.cli, sim.link(), kLineBaud, {{1, 100}, {2, 100}}, 500, error, httpTable(port)))
        return false;
    sleepMs(2000);
    const auto quiet = watch(
        run, [&] { sleepMs(qint64(quietSeconds) * 1000); }, error);
    if (!quiet)
        return false;
    int bigRefused = 0, idleHeld = 0, answered = 0, refused = 0, other = 0;
    const auto abused = watch(
        run,
        [&] {
            // 20 requests each with a 100 KB header.
            for (int k = 0; k < 20; ++k) {
                const HttpReply r = httpGet(port, "/metrics", 5000,
                                            "X-Filler: " + QByteArray(100 * 1024, 'a') + "\r\n");
                bigRefused += r.status == 431 || r.status == 0 ? 1 : 0;
            }
            // 200 connections opened and left silent for 5 s; the server keeps what its limits
            // allow (32 from one address) and refuses the rest.
            std::vector<int> idle;
            for (int k = 0; k < 200; ++k)
                if (const int fd = openIdleConnection(port); fd >= 0)
                    idle.push_back(fd);
            idleHeld = int(idle.size());
            sleepMs(5000);
            for (const int fd : idle)
                close(fd);
            // 10,000 requests from 20 clients at once.
            std::atomic<int> next{0}, ok{0}, none{0}, else_{0};
            std::vector<std::thread> clients;
            for (int c = 0; c < 20; ++c)
                clients.emplace_back([&] {
                    while (next.fetch_add(1) < 10000) {
                        const int status = httpGet(port, "/healthz", 5000).status;
                        (status == 200 ? ok : status == 0 ? none : else_).fetch_add(1);
                    }
                });
            for (std::thread &t : clients)
                t.join();
            answered = ok, refused = none, other = else_;
            sleepMs(2000);
        },
        error);
    if (!abused || !run.stop(error))
        return false;
    const auto rate = [](const Seen &s) { return double(s.readings) / s.seconds; };
    const auto loopPer = [](const Seen &s) { return s.readings ? s.loopNs / s.readings : 0.0; };
    const double rateRatio = rate(*quiet) > 0 ? rate(*abused) / rate(*quiet) : 0;
    const double loopRatio = loopPer(*quiet) > 0 ? loopPer(*abused) / loopPer(*quiet) : 0;
    table->addRow(
        QStringLiteral("10"),
        QStringLiteral(
            "bad clients (20 × 100 KB header: %1 refused; %2 idle "
            "connections opened and held 5 s; then 10,000 requests from 20 clients: %3 answered "
            "200, %4 refused, %5 other; %6 s): readings a second")
            .arg(bigRefused)
            .arg(idleHeld)
            .arg(answered)
            .arg(refused)
            .arg(other)
            .arg(fixed(abused->seconds, 1)),
        fixed(rate(*abused), 2), QStringLiteral("quiet %1").arg(fixed(rate(*quiet), 2)),
        ratioText(rateRatio), QStringLiteral("≥ 0.98×"),
        rateRatio >= 0.98 ? ResultTable::Verdict::Met : ResultTable::Verdict::Missed);
    table->addRow(QStringLiteral("10"), QStringLiteral("  the polling thread's CPU per reading"),
                  perReading(abused->loopNs, abused->readings),
                  QStringLiteral("quiet %1").arg(perReading(quiet->loopNs, quiet->readings)),
                  ratioText(loopRatio), QStringLiteral("≤ 1.05×"),
                  loopRatio > 0 && loopRatio <= 1.05 ? ResultTable::Verdict::Met
                                                     : ResultTable::Verdict::Missed);
    table->addRow(QStringLiteral("10"),
                  QStringLiteral("  the whole monitor's CPU per reading (the server's work "
                                 "included); resident memory at the end of each window"),
                  QStringLiteral("%1; %2").arg(perReading(abused->allNs, abused->readings),
                                               mib(abused->rssBytes)),
                  QStringLiteral("quiet %1; %2")
                      .arg(perReading(quiet->allNs, quiet->readings), mib(quiet->rssBytes)),
                  QString(), QString(), ResultTable::Verdict::None);
    return true;
}

} // namespace monitorbench
