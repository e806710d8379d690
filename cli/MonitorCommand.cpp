/*
 * The monitor command loads a monitor config and reads the MQTT password and TLS files. Then it
 * either runs the polling service until a stop signal or, with --check, prints what the config
 * sets up. runMonitor refuses line options given on the command line, because the line comes from
 * the config. runPolling gives the service hooks for the port, the stop request and its name.
 * serviceStoreNote adds a hint when a checked config keeps its store in the user's own folder.
 */
#include "cli/CommandSupport.h"
#include "cli/CommandTable.h"
#include "cli/MonitorConfigFile.h"
#include "cli/RecordText.h"
#include "config/LineLoad.h"
#include "config/MonitorConfig.h"
#include "config/MqttPassword.h"
#include "config/StoreCapacity.h"
#include "monitor/ShownText.h"
#include "service/MonitorService.h"
#include "service/LineText.h"

#include <QDir>
#include <QFileInfo>

namespace cli {

namespace {

// A store in the user's own folder is not the service's: said, with where the service keeps its.
QString serviceStoreNote(const QString &configPath, const QString &storePath) {
    // Look: the state folder is found as the service would find it, not as this process would
    // write one.
    const monitor::StateFolderSources sources = monitorStateSources(ConfigUse::Look);
    const monitor::StateFolder state = monitor::stateFolder(configPath, sources);
    // The note applies only when the store sits directly in the user's own state folder. Both
    // sides are compared as absolute paths, the state folder also cleaned, so a relative path
    // still matches.
    if (!state.usersOwn ||
        QFileInfo(storePath).absolutePath() != QDir::cleanPath(QDir(state.path).absolutePath()))
        return QString();
    return QStringLiteral(" (this user's folder: the service runs the configs in %1/ only, and "
                          "keeps their readings in %2/)")
        .arg(monitor::serviceConfigFolder(sources.root), monitor::serviceStateFolder(sources.root));
}

// Polls until SIGTERM, SIGINT or SIGHUP: exit 0 then, 1 when the service cannot start.
int runPolling(const GlobalOptions &g, const config::MonitorConfig &c,
               const QByteArray &mqttPassword) {
    service::ServiceHooks hooks;
    // The config's port is resolved against the program folder each time the service asks for the
    // device; g and c are captured by reference and outlive runService.
    hooks.device = [&] { return deviceForPortName(c.line.port, g.programDir); };
    // The service polls these for the stop request and for the signal's name to log.
    hooks.stopRequested = interrupted;
    hooks.stopName = interruptName;
    // Being told to end is the monitor's normal end.
    return service::runService(c, mqttPassword, hooks) == service::ServiceEnd::Stopped
               ? kExitDone
               : kExitNoSoundAnswer;
}

// Line options, a missing --config, an unreadable config, and a refused password or TLS file each
// return kExitUsage before anything is polled.
int runMonitor(const GlobalOptions &g, const QCommandLineParser &parser) {
    // lineOptions holds --port, --baud and the rest as the user named them, so the refusal can
    // quote them back.
    if (!g.lineOptions.isEmpty()) {
        printErr(QStringLiteral("%1: monitor takes its line from the config")
                     .arg(monitor::shownText(g.lineOptions.join(QStringLiteral(", ")))));
        return kExitUsage;
    }
    const QString path = parser.value(QStringLiteral("config"));
    if (path.isEmpty()) {
        printErr(QStringLiteral("monitor needs --config FILE\n(see: qx7305t-cli monitor --help)"));
        return kExitUsage;
    }
    const bool check = parser.isSet(QStringLiteral("check"));
    // --check looks at the store the service keeps; a real run uses the folder this process itself
    // writes to.
    const auto config = loadMonitorConfig(path, check ? ConfigUse::Look : ConfigUse::Run);
    if (!config)
        return kExitUsage;
    // The line-load warning is printed in both modes and never stops the run.
    if (const auto warning = config::lineLoadWarning(*config))
        printErr(QStringLiteral("%1: warning: %2").arg(monitor::shownText(path), *warning));
    const config::MonitorConfig &c = *config;
    // The password is read at the start and at --check alike, so a file others may read stops
    // both; only the file's name and the fault are ever printed.
    config::MqttPassword password;
    if (c.mqtt) {
        password = config::readMqttPassword(*c.mqtt, qgetenv("CREDENTIALS_DIRECTORY"));
        // A refused password is listed first, then each TLS file problem; any one of them ends the
        // command before the line is opened.
        QStringList problems = config::tlsFileProblems(*c.mqtt);
        if (password.refused)
            problems.prepend(password.error);
        for (const QString &problem : problems)
            printErr(monitor::shownText(problem));
        if (!problems.isEmpty())
            return kExitUsage;
    }
    if (!check) {
        // A closed terminal ends the monitor as SIGTERM does, and a log nobody reads any more
        // (stderr into `head -1`) never ends it.
        stopOnHangUp();
        ignoreBrokenPipes();
        return runPolling(g, c, password.value);
    }
    // Only here: at the start the size limit is the config's choice, and the log tells each prune.
    if (const auto warning = config::storeCapacityWarning(c))
        printErr(QStringLiteral("%1: warning: %2").arg(monitor::shownText(path), *warning));
    // Worked example: a config with 3 sensors prints "FILE: 3 sensor(s) on LINE, readings kept in
    // PATH", followed by the service-folder note when it applies.
    printOut(monitor::shownText(QStringLiteral("%1: %2 sensor(s) on %3, readings kept in %4%5")
                                    .arg(path, QString::number(c.sensors.size()),
                                         service::lineText(c.line), c.store.path,
                                         serviceStoreNote(path, c.store.path))));
    if (const auto unknown = config::lineLoadUnknown(c))
        printOut(monitor::shownText(QStringLiteral("%1: %2").arg(path, *unknown)));
    if (c.mqtt) {
        const config::MqttConfig &m = *c.mqtt;
        // Three cases: no username, a username whose password has no source, or a username with
        // the password's source named. The password itself is never printed.
        QString login = QStringLiteral("no login");
        if (!m.username.isEmpty())
            login = password.source.isEmpty()
                        ? QStringLiteral("user %1 without a password").arg(m.username)
                        : QStringLiteral("user %1 with the password in %2")
                              .arg(m.username, password.source);
        printOut(monitor::shownText(
            QStringLiteral("%1: publishing to %2 as %3 under %4 (%5; keep-alive %6 s%7)")
                .arg(path, config::brokerText(m), m.clientId, m.topicPrefix, login,
                     QString::number(m.keepAliveSeconds),
                     m.homeAssistant ? QStringLiteral("; Home Assistant discovery") : QString())));
    }
    // A checked config without faults exits with kExitDone, warnings included.
    return kExitDone;
}

} // namespace

// Registers monitor with its usage line, summary, help text, the --config and --check options
// runMonitor reads, and runMonitor.
Command monitorCommand() {
    return {
        QStringLiteral("monitor"),
        QStringLiteral("monitor --config FILE [--check]"),
        QStringLiteral("poll every sensor of a line and keep each reading (or check the config)"),
        QStringLiteral(
            "Polls the sensors of a TOML config until SIGTERM, SIGINT or SIGHUP (then exit 0; "
            "a log on stderr nobody reads never stops it), from a config of at most 1 MiB. "
            "Every key of the config is explained in the example config, "
            "/usr/share/doc/qx7305t-tool/examples/line1.toml; scan --write-config writes "
            "one from it. The line comes from the config only: --port, --baud, --address, "
            "--timeout and --retries are refused. One request at a time, the most overdue "
            "sensor first; a sensor silent offline_after times in a row is tried less often "
            "until it answers. A port missing, lost or held by another program is tried "
            "again every second by its configured name. Every poll is a row in the SQLite "
            "store (exit 1 when it cannot be opened); with [mqtt] each reading is also "
            "published to the broker at QoS 1 and marked published once it is "
            "acknowledged, so none is lost while the broker is away; the log on stderr has "
            "one line per change of state. With --check the config is only checked: each "
            "fault is printed as FILE:LINE:COLUMN: what is wrong, and the exit code is 2; a "
            "warning (exit 0) says when the sensors ask more than 80% of the line's time, "
            "or when max_mb cannot hold keep_days of readings."),
        0,
        {},
        [](QCommandLineParser &parser) {
            parser.addOption({QStringLiteral("config"), QStringLiteral("The config file (TOML)."),
                              QStringLiteral("FILE")});
            parser.addOption(
                {QStringLiteral("check"), QStringLiteral("Only check the config, then exit.")});
        },
        runMonitor};
}

} // namespace cli
