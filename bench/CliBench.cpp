// qx-bench-cli: what qx7305t-cli costs beside mbpoll, the general Modbus master, on the same
// virtual sensor. Prints one Markdown table; asserts nothing about the figures.
//
//   1. `read` against `mbpoll -1` reading the same registers 0-4: wall time of the whole
//      process from spawn to exit, median of 20 runs each (after 2 unmeasured warm-up runs).
//   2. `watch --interval 50` against a sensor paced like a 19200-baud line, for N seconds:
//      readings, lost requests (sensor's log), and CPU per reading (wait4), beside
//      `mbpoll -l 50` polling the same registers for the same time.
#include "bench/ChildProcess.h"
#include "bench/ProcessStats.h"
#include "bench/Stats.h"
#include "tests/support/SimulatorProcess.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <optional>
#include <sys/wait.h>
#include <csignal>
#include <cstdio>
#include <thread>

namespace {

constexpr int kRuns = 20;
constexpr int kWarmUp = 2;

QStringList mbpollArgs(const QString &device, const QString &baud) {
    // Holding registers 0-4 of station 1 (mbpoll counts from 1), 8N1.
    return {"-m", "rtu", "-b", baud, "-P", "none", "-a", "1", "-t", "4", "-r", "1", "-c", "5", device};
}

// Wall time of one whole run in ms, or a negative value when it failed.
double timedRun(const QString &program, const QStringList &args, const QString &outFile) {
    const auto start = std::chrono::steady_clock::now();
    ChildProcess child;
    QString error;
    if (!child.start(program, args, outFile, &error))
        return -1;
    rusage usage{};
    int status = 0;
    if (!child.wait(10000, &usage, &status) || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::optional<double> medianOfRuns(const QString &program, const QStringList &args, QString *error) {
    QTemporaryDir dir;
    std::vector<double> times;
    for (int i = 0; i < kWarmUp + kRuns; ++i) {
        const double ms = timedRun(program, args, dir.filePath("out"));
        if (ms < 0) {
            *error = program + QStringLiteral(" failed");
            return std::nullopt;
        }
        if (i >= kWarmUp)
            times.push_back(ms);
    }
    return summarize(times).median;
}

struct PollFigures {
    int requests = 0;  // the sensor's log
    int replies = 0;   // the sensor's log
    int readings = 0;  // the master's own count
    CpuTimes cpu;
};

// Runs a polling master, its arguments made for the sensor's device, for seconds, then stops it
// with SIGINT, as a user would.
std::optional<PollFigures> poll(const QString &program,
                                const std::function<QStringList(const QString &)> &argsFor,
                                int seconds,
                                const std::function<int(const QString &)> &countReadings,
                                QString *error) {
    SimulatorProcess sim(SimulatorProcess::Log::FramesInFile);
    if (!sim.start({"--line-delay", "--baud", "19200"})) {
        *error = sim.errorString();
        return std::nullopt;
    }
    QTemporaryDir dir;
    const QString out = dir.filePath("out");
    ChildProcess child;
    if (!child.start(program, argsFor(sim.device()), out, error))
        return std::nullopt;
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    child.signal(SIGINT);
    rusage usage{};
    int status = 0;
    if (!child.wait(5000, &usage, &status)) {
        *error = program + QStringLiteral(" did not stop on SIGINT");
        return std::nullopt;
    }
    sim.stop();
    PollFigures f;
    f.cpu = cpuTimes(usage);
    f.requests = sim.frameCounts().requests;
    f.replies = sim.frameCounts().replies;
    QFile file(out);
    if (file.open(QIODevice::ReadOnly))
        f.readings = countReadings(QString::fromLocal8Bit(file.readAll()));
    return f;
}

QString fixed(double v, int decimals = 2) {
    return QString::number(v, 'f', decimals);
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    int seconds = 60;
    const QStringList args = app.arguments();
    const int at = args.indexOf(QStringLiteral("--poll-seconds"));
    if (at > 0 && at + 1 < args.size())
        seconds = std::max(1, args[at + 1].toInt());
    const QString cli = QStringLiteral(QX_BENCH_CLI);
    const QString mbpoll = QStringLiteral("mbpoll");
    QString error;

    std::fprintf(stderr, "read: %d runs each...\n", kRuns);
    SimulatorProcess sim(SimulatorProcess::Log::Forwarded);
    if (!sim.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(sim.errorString()));
        return 1;
    }
    const auto cliMs = medianOfRuns(cli, {"--port", sim.device(), "read"}, &error);
    const auto mbpollMs = medianOfRuns(mbpoll, mbpollArgs(sim.device(), "9600") << "-1", &error);
    sim.stop();
    if (!cliMs || !mbpollMs) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }

    std::fprintf(stderr, "watch and mbpoll -l 50: %d s each...\n", seconds);
    static const QRegularExpression cliReading(QStringLiteral(" pH \\d"));
    const auto watch = poll(
        cli,
        [](const QString &device) {
            return QStringList{"--port", device, "--baud", "19200", "watch", "--interval", "50"};
        },
        seconds, [](const QString &out) { return int(out.count(cliReading)); }, &error);
    // mbpoll prints one "[1]:" line a poll for the first register.
    const auto mbpollPoll = poll(
        mbpoll, [](const QString &device) { return QStringList{"-l", "50"} + mbpollArgs(device, "19200"); },
        seconds, [](const QString &out) { return int(out.count(QStringLiteral("[1]:"))); },
        &error);
    if (!watch || !mbpollPoll) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    auto cpuPerReadingMs = [](const PollFigures &f) {
        return f.readings > 0 ? double(f.cpu.totalNs()) / 1e6 / f.readings : 0.0;
    };

    std::printf("| qx7305t-cli vs mbpoll | qx7305t-cli | mbpoll | ratio (goal <= 1.5) |\n");
    std::printf("|---|---|---|---|\n");
    std::printf("| one read of registers 0-4, whole process, median of %d (ms) | %s | %s | %s |\n", kRuns,
                qPrintable(fixed(*cliMs)), qPrintable(fixed(*mbpollMs)), qPrintable(fixed(*cliMs / *mbpollMs)));
    std::printf("| polling every 50 ms at 19200 baud for %d s: readings | %d | %d | |\n", seconds,
                watch->readings, mbpollPoll->readings);
    std::printf("| requests seen by the sensor / replies sent | %d / %d | %d / %d | |\n", watch->requests,
                watch->replies, mbpollPoll->requests, mbpollPoll->replies);
    std::printf("| lost (requests without a logged reading) | %d | %d | |\n",
                watch->requests - watch->readings, mbpollPoll->requests - mbpollPoll->readings);
    std::printf("| CPU per reading (ms) | %s | %s | %s |\n", qPrintable(fixed(cpuPerReadingMs(*watch), 3)),
                qPrintable(fixed(cpuPerReadingMs(*mbpollPoll), 3)),
                qPrintable(fixed(cpuPerReadingMs(*mbpollPoll) > 0
                                     ? cpuPerReadingMs(*watch) / cpuPerReadingMs(*mbpollPoll)
                                     : 0.0)));
    return 0;
}
