// qx-bench-gateway: one read through a gateway, qx7305t-cli against mbpoll -m tcp, on the same
// virtual sensor served as a Modbus TCP gateway (qx7305t-sim --tcp). Runs alternate pair by pair
// (cli, mbpoll, cli, ...), so a change in the machine's load touches both alike. Prints one
// Markdown table; asserts nothing about the figures.
#include "bench/ChildProcess.h"
#include "bench/ProcessStats.h"
#include "bench/Stats.h"
#include "tests/support/SimulatorProcess.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <sys/wait.h>

namespace {

// The first kWarmUp pairs run and must succeed like the others, but their figures are dropped, so
// the medians cover only the pairs after them.
constexpr int kWarmUp = 2;

// A wallMs of -1 marks a failed run: timedRun returns a default Run on any failure, and main tests
// wallMs < 0 to tell which program failed.
struct Run {
    double wallMs = -1;
    double cpuMs = 0;
};

// The clock starts before the child is spawned, so the wall time covers the whole process: start,
// exchange and exit. A run fails if the child cannot start, does not end within the wait, is ended
// by a signal or exits non-zero. The CPU figure comes from the rusage of the waited child, turned
// from nanoseconds into milliseconds.
Run timedRun(const QString &program, const QStringList &args, const QString &outFile) {
    const auto start = std::chrono::steady_clock::now();
    ChildProcess child;
    QString error;
    if (!child.start(program, args, outFile, &error))
        return {};
    rusage usage{};
    int status = 0;
    // WIFEXITED is false for a child ended by a signal, so a crash counts as a failure just like a
    // non-zero exit code.
    if (!child.wait(10000, &usage, &status) || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    return {std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count(),
            double(cpuTimes(usage).totalNs()) / 1e6};
}

// For example, fixed(1.236) gives "1.24" and fixed(0.5, 1) gives "0.5".
QString fixed(double v, int decimals = 2) {
    return QString::number(v, 'f', decimals);
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    int runs = 20;
    const QStringList args = app.arguments();
    // indexOf must be above 0, so argv[0] is never taken as the option, and a value must follow. A
    // value that is not a number reads as 0 and becomes 1 pair; "--runs" as the last argument
    // keeps the default of 20.
    if (const int at = args.indexOf(QStringLiteral("--runs")); at > 0 && at + 1 < args.size())
        runs = std::max(1, args[at + 1].toInt());

    // The simulator is started as a Modbus TCP gateway with port "0" and its log forwarded; if it
    // cannot start, the bench ends with status 1 before any run.
    SimulatorProcess sim(SimulatorProcess::Log::Forwarded);
    if (!sim.start({"--tcp", "0"})) {
        std::fprintf(stderr, "%s\n", qPrintable(sim.errorString()));
        return 1;
    }
    const QString port = sim.device().section(QLatin1Char(':'), -1);
    const QString cli = QStringLiteral(QX_BENCH_CLI);
    const QStringList cliArgs{"--port", sim.device(), "read"};
    // In mbpoll's terms: TCP mode, slave 1, holding registers (-t 4), first reference 1 (mbpoll
    // counts from 1, so register 0), 5 registers, and -1 for a single poll before it exits.
    const QStringList mbpollArgs{"-m", "tcp", "-a", "1", "-t", "4", "-r", "1", "-c", "5",
                                 "-1", "-p", port, "127.0.0.1"};
    QTemporaryDir dir;
    std::vector<double> cliWall, cliCpu, mbWall, mbCpu;
    std::fprintf(stderr, "one read through the gateway: %d pairs...\n", runs);
    // Each pass runs the cli first and mbpoll second, so both programs of a pair see much the same
    // load on the machine.
    for (int i = 0; i < kWarmUp + runs; ++i) {
        const Run c = timedRun(cli, cliArgs, dir.filePath("cli"));
        const Run m = timedRun(QStringLiteral("mbpoll"), mbpollArgs, dir.filePath("mbpoll"));
        // Any failed run, warm-up included, ends the bench at once with status 1; when both fail,
        // only qx7305t-cli is named.
        if (c.wallMs < 0 || m.wallMs < 0) {
            std::fprintf(stderr, "%s failed\n", c.wallMs < 0 ? "qx7305t-cli" : "mbpoll");
            return 1;
        }
        if (i < kWarmUp)
            continue;
        cliWall.push_back(c.wallMs);
        cliCpu.push_back(c.cpuMs);
        mbWall.push_back(m.wallMs);
        mbCpu.push_back(m.cpuMs);
    }
    sim.stop();
    const Summary cw = summarize(cliWall), cc = summarize(cliCpu), mw = summarize(mbWall),
                  mc = summarize(mbCpu);
    std::printf("| one read of registers 0-4 through a Modbus TCP gateway, median of %d | "
                "qx7305t-cli | mbpoll -m tcp -1 | ratio (goal) |\n",
                runs);
    std::printf("|---|---|---|---|\n");
    // The ratio is cli over mbpoll, so a value below 1.0 means the cli was faster; for example
    // medians 12.00 and 15.00 give 0.80. The goal is only printed, never checked.
    std::printf("| wall time, whole process (ms) | %s | %s | %s (<= 1.0) |\n",
                qPrintable(fixed(cw.median)), qPrintable(fixed(mw.median)),
                qPrintable(fixed(cw.median / mw.median)));
    // When mbpoll's CPU median is 0 the ratio is printed as 0.00 instead of being divided out.
    std::printf("| CPU, user + system (ms) | %s | %s | %s (<= 3) |\n", qPrintable(fixed(cc.median)),
                qPrintable(fixed(mc.median)),
                qPrintable(fixed(mc.median > 0 ? cc.median / mc.median : 0.0)));
    return 0;
}
