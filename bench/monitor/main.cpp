// qx-bench-monitor: what `qx7305t-cli monitor` achieves and costs, run as a service would run it,
// against the virtual sensor serving several stations on a pseudo-terminal. Every figure comes
// from outside the monitor: the rows of its store (opened read-only), /proc/PID, and the sensor's
// own log. Prints one table; asserts nothing about the figures. Exit status 1 only when a
// measurement could not be made. Each part is a file of its own beside this one:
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
//            monitor's resident memory meanwhile;
//   gateway  the line behind a Modbus TCP gateway (qx7305t-sim --tcp): ten stations at 100 ms,
//            readings a second against a bare TCP master, CPU per reading against the same
//            monitor on a pseudo-terminal, and the endurance measure through the gateway;
//   http     the HTTP side's cost per request, its line's port missing: /metrics for 247 sensors,
//            the status page for 35 sensors with 24 h charts from a full store;
//   http-cpu two monitors side by side, two stations at 100 ms each, one scraped every 5 s:
//            CPU per reading;
//   http-abuse one monitor quiet, then under bad clients (100 KB headers, 200 idle connections,
//            10,000 requests): readings a second, the polling thread's CPU per reading.
#include "bench/BenchOptions.h"
#include "bench/ResultTable.h"
#include "bench/monitor/MonitorBench.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QThread>
#include <cstdio>

using namespace monitorbench;

namespace {

bool parse(const QCoreApplication &app, Options *o) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Measures qx7305t-cli monitor against the virtual sensor."));
    parser.addHelpOption();
    const QCommandLineOption only(
        QStringLiteral("only"),
        QStringLiteral("comma-separated parts: line, cpu, endurance, "
                       "dead, mqtt-cpu, mqtt-backlog, gateway, http, http-cpu, "
                       "http-abuse (all)"),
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

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    Options o;
    if (!parse(app, &o))
        return 2;
    const QString loadAtStart = bench::loadAverage();
    ResultTable table;
    bool allRan = true;
    const struct {
        const char *name;
        bool (*run)(const Options &, ResultTable *, QString *);
    } parts[] = {{"line", runLine},           {"cpu", runCpu},
                 {"endurance", runEndurance}, {"dead", runDead},
                 {"mqtt-cpu", runMqttCpu},    {"mqtt-backlog", runMqttBacklog},
                 {"gateway", runGateway},     {"http", runHttp},
                 {"http-cpu", runHttpCpu},    {"http-abuse", runHttpAbuse}};
    for (const auto &part : parts) {
        if (!o.phases.contains(QLatin1String(part.name)))
            continue;
        QString error;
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
