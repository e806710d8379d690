// qx-bench: what the tool costs while it runs, measured against the virtual sensor on a
// pseudo-terminal with the window offscreen. Prints one table; asserts nothing about the figures.
// Exit status 1 only when a measurement could not be made.
#include "app/EventDispatcher.h"
#include "bench/BenchOptions.h"
#include "bench/BenchReport.h"
#include "bench/RawMaster.h"
#include "tests/support/SimulatorProcess.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QThread>
#include <algorithm>
#include <cstdio>

namespace {

// Defaults for every run; parse() overwrites only what was given on the command line.
struct Config {
    QString sim; // empty: this build's virtual sensor
    QString toolProbe = QStringLiteral(QX_BENCH_START_TOOL);
    QString emptyProbe = QStringLiteral(QX_BENCH_START_EMPTY);
    QString ticker = QStringLiteral(QX_BENCH_TICKER);
    QString mbpoll = QStringLiteral("mbpoll");
    // exchanges are the timed single queries; memoryExchanges is the least number of queries made
    // in all, timed or not.
    int exchanges = 2000;
    int memoryExchanges = 10000;
    int pollSeconds = 30;
    int startupRuns = 15;
    QStringList phases = {QStringLiteral("startup"), QStringLiteral("latency"),
                          QStringLiteral("polling"), QStringLiteral("mbpoll")};
    // The polling sensor paces its replies as a 19200-baud line would.
    QStringList pollingSim = {QStringLiteral("--line-delay"), QStringLiteral("--baud"),
                              QStringLiteral("19200")};
};

void progress(const QString &text) {
    std::fprintf(stderr, "qx-bench: %s\n", text.toUtf8().constData());
}

// False on any bad option, after a progress line says why; main() then exits 2, apart from the
// exit 1 given when a measurement fails.
bool parse(QApplication &app, Config *config) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Measures the tool against the virtual sensor."));
    parser.addHelpOption();
    const QCommandLineOption pollSeconds(QStringLiteral("poll-seconds"),
                                         QStringLiteral("length of the polling runs (30)"),
                                         QStringLiteral("s"));
    const QCommandLineOption exchanges(QStringLiteral("exchanges"),
                                       QStringLiteral("single queries timed (2000)"),
                                       QStringLiteral("n"));
    const QCommandLineOption memory(QStringLiteral("memory-exchanges"),
                                    QStringLiteral("single queries made in all (10000)"),
                                    QStringLiteral("n"));
    const QCommandLineOption startupRuns(QStringLiteral("startup-runs"),
                                         QStringLiteral("starts of each program (15)"),
                                         QStringLiteral("n"));
    const QCommandLineOption only(QStringLiteral("only"),
                                  QStringLiteral("comma-separated phases: startup, latency, "
                                                 "polling, mbpoll (all)"),
                                  QStringLiteral("phases"));
    const QCommandLineOption instantSensor(QStringLiteral("instant-sensor"),
                                           QStringLiteral("the polling sensor answers at once"));
    const QCommandLineOption sim(QStringLiteral("sim"), QStringLiteral("virtual sensor program"),
                                 QStringLiteral("path"));
    const QCommandLineOption mbpoll(QStringLiteral("mbpoll"), QStringLiteral("mbpoll program"),
                                    QStringLiteral("path"));
    parser.addOptions(
        {pollSeconds, exchanges, memory, startupRuns, only, instantSensor, sim, mbpoll});
    parser.process(app);

    // Each count must be at least 1; the first option that fails stops the rest from being read.
    if (!bench::numberOption(parser, pollSeconds, &config->pollSeconds, 1, progress) ||
        !bench::numberOption(parser, exchanges, &config->exchanges, 1, progress) ||
        !bench::numberOption(parser, memory, &config->memoryExchanges, 1, progress) ||
        !bench::numberOption(parser, startupRuns, &config->startupRuns, 1, progress))
        return false;
    if (parser.isSet(only)) {
        // Copied before config->phases is replaced, since that list is the set of known names.
        const QStringList known = config->phases;
        // Empty pieces are dropped, so "latency,,polling" gives two phases; an empty value leaves
        // no phase to run, and only the header and an empty table are printed.
        config->phases = parser.value(only).split(QLatin1Char(','), Qt::SkipEmptyParts);
        for (const QString &phase : config->phases) {
            if (!known.contains(phase)) {
                progress(QStringLiteral("unknown phase \"%1\" (known: %2)")
                             .arg(phase, known.join(QStringLiteral(", "))));
                return false;
            }
        }
    }
    // With no pacing arguments, the polling and mbpoll sensors answer at once, and the header says
    // so.
    if (parser.isSet(instantSensor))
        config->pollingSim.clear();
    if (parser.isSet(sim))
        config->sim = parser.value(sim);
    if (parser.isSet(mbpoll))
        config->mbpoll = parser.value(mbpoll);
    return true;
}

} // namespace

int main(int argc, char *argv[]) {
    // The window is measured as the tool runs beside a plant: drawn, but nowhere to be seen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    useQtEventDispatcher(); // the window runs on the event loop the program chooses
    QApplication app(argc, argv);
    Config config;
    // Exit 2 for bad options, kept apart from 1, which means a measurement could not be made.
    if (!parse(app, &config))
        return 2;
    const auto wanted = [&](const char *phase) {
        return config.phases.contains(QLatin1String(phase));
    };

    // Taken before any phase starts, to set beside the load read again just before the table.
    const QString loadAtStart = bench::loadAverage();
    ResultTable table;
    bool allRan = true;
    QString error;
    // Reports whatever the failing call left in the shared error string and marks the run as
    // incomplete; phases after it still run.
    auto failed = [&](const QString &phase) {
        progress(QStringLiteral("%1 could not be measured: %2").arg(phase, error));
        allRan = false;
    };

    // The sensor answering at once serves the start-up and the single queries.
    // Not logging frames, which would cost it time in every exchange measured.
    SimulatorProcess instant(SimulatorProcess::Log::Forwarded);
    instant.setProgram(config.sim);
    // Without the virtual sensor no phase can run, so this exits at once and prints no table.
    if (!instant.start()) {
        error = instant.errorString();
        failed(QStringLiteral("the virtual sensor"));
        return 1;
    }

    if (wanted("startup")) {
        progress(QStringLiteral("start-up, %1 runs of each program").arg(config.startupRuns));
        StartupResult startup;
        if (runStartup(config.toolProbe, config.emptyProbe, instant.device(), config.startupRuns,
                       &startup, &error))
            addStartupRows(startup, &table);
        else
            failed(QStringLiteral("start-up"));
    }

    if (wanted("latency")) {
        progress(QStringLiteral("bare master, %1 round trips").arg(config.exchanges));
        const std::vector<double> raw =
            rawMasterRoundTripsUs(instant.device(), config.exchanges, &error);
        // The first 100 window queries are not timed.
        const int warmUp = 100;
        // Enough queries for the warm-up and the timed ones, and at least memoryExchanges: with
        // the defaults, max(10000, 100 + 2000) = 10000; with --exchanges 20000 it is 20100.
        const int total = std::max(config.memoryExchanges, warmUp + config.exchanges);
        progress(QStringLiteral("single queries through the window, %1 in all").arg(total));
        LatencyResult latency;
        // The bare master always runs first; if it returned nothing, the window's queries are
        // skipped and only the bare master is reported as failed.
        if (raw.empty())
            failed(QStringLiteral("the bare master"));
        else if (runLatency(instant.device(), warmUp, config.exchanges, total, &latency, &error))
            addLatencyRows(latency, raw, &table);
        else
            failed(QStringLiteral("single queries"));
    }

    // Declared outside the polling block because the mbpoll phase compares its CPU figures with
    // these.
    PollingResult polling;
    bool pollingRan = false;
    if (wanted("polling")) {
        progress(QStringLiteral("polling through the window for %1 s").arg(config.pollSeconds));
        pollingRan = runPolling(config.sim, config.pollingSim, config.ticker, config.pollSeconds,
                                &polling, &error);
        if (pollingRan)
            addPollingRows(polling, &table);
        else
            failed(QStringLiteral("polling"));
    }

    if (wanted("mbpoll")) {
        progress(QStringLiteral("mbpoll polling for %1 s").arg(config.pollSeconds));
        MbpollResult mb;
        // mbpoll gets the same sensor program, pacing arguments and length as the polling phase,
        // so the two CPU figures compare like with like.
        if (!runMbpoll(config.mbpoll, config.sim, config.pollingSim, config.pollSeconds, &mb,
                       &error))
            failed(QStringLiteral("mbpoll"));
        else if (pollingRan)
            addCpuRows(polling, mb, &table);
        else
            progress(QStringLiteral("mbpoll ran, but without the polling phase there is nothing to "
                                    "compare it with"));
    }

    // Other work on the machine shows in the percentiles; the load says how much there was.
    std::printf("\nqx7305t-tool benchmark: %d cores, load average %s at the start and %s at the "
                "end; virtual sensor on a pseudo-terminal, window offscreen, polling sensor %s\n\n",
                QThread::idealThreadCount(), qPrintable(loadAtStart),
                qPrintable(bench::loadAverage()),
                config.pollingSim.isEmpty() ? "answering at once" : "paced as a 19200-baud line");
    table.print(stdout);
    // 0 only when every phase that was asked for could be measured.
    return allRan ? 0 : 1;
}
