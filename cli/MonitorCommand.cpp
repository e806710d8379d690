#include "cli/CommandTable.h"
#include "cli/Console.h"
#include "cli/ExitCodes.h"
#include "cli/MonitorConfigFile.h"

namespace cli {

namespace {

int runMonitor(const GlobalOptions &, const QCommandLineParser &parser) {
    const QString path = parser.value(QStringLiteral("config"));
    if (path.isEmpty()) {
        printErr(QStringLiteral("monitor needs --config FILE\n(see: qx7305t-cli monitor --help)"));
        return kExitUsage;
    }
    const auto config = loadMonitorConfig(path);
    if (!config)
        return kExitUsage;
    if (const auto warning = monitor::lineLoadWarning(*config))
        printErr(QStringLiteral("%1: warning: %2").arg(path, *warning));
    if (!parser.isSet(QStringLiteral("check"))) {
        printErr(QStringLiteral("monitor: not yet: only --check is built"));
        return kExitUsage;
    }
    const monitor::MonitorConfig &c = *config;
    printOut(QStringLiteral("%1: %2 sensor(s) on %3 at %4 baud, readings kept in %5")
                 .arg(path)
                 .arg(c.sensors.size())
                 .arg(c.line.port)
                 .arg(c.line.baud)
                 .arg(c.store.path));
    return kExitDone;
}

} // namespace

Command monitorCommand() {
    return {QStringLiteral("monitor"),
            QStringLiteral("monitor --config FILE --check"),
            QStringLiteral("check a monitoring config (polling is not built yet)"),
            QStringLiteral(
                "Checks the TOML config of a line of sensors: [line] port, baud, timeout_ms, "
                "retries, offline_after; [store] path, keep_days, max_mb; one [[sensor]] per "
                "sensor with name, address and interval_ms. Each fault is printed as "
                "FILE:LINE:COLUMN: what is wrong, and the exit code is 2. A warning (exit 0) says "
                "when the sensors ask more than 80% of the line's time. Without --check it exits "
                "2: not yet: only --check is built."),
            0,
            {},
            [](QCommandLineParser &parser) {
                parser.addOption({QStringLiteral("config"),
                                  QStringLiteral("The config file (TOML)."),
                                  QStringLiteral("FILE")});
                parser.addOption(
                    {QStringLiteral("check"), QStringLiteral("Only check the config, then exit.")});
            },
            runMonitor};
}

} // namespace cli
