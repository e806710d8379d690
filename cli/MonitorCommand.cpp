#include "cli/CommandSupport.h"
#include "cli/CommandTable.h"
#include "cli/MonitorConfigFile.h"
#include "cli/MonitorPublishing.h"
#include "cli/RecordText.h"
#include "cli/StoreLock.h"
#include "monitor/LineLoad.h"
#include "monitor/MonitorConfig.h"
#include "monitor/MqttPassword.h"
#include "monitor/PollingLoop.h"
#include "monitor/ReadingStore.h"
#include "monitor/ShownText.h"
#include "monitor/StoreAside.h"
#include "net/Lines.h"
#include "net/TcpLine.h"
#include "serial/LineAddress.h"
#include "monitor/StoreCapacity.h"

#include "generated/BuiltDay.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <memory>
#include <utility>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace cli {

namespace {


// The command line's line (a serial port or a gateway's connection) as the monitor's port.
class PortOfLine : public monitor::LinePort {
public:
    explicit PortOfLine(const QString &address) : m_line(line::lineFor(address)) {
        stopOnInterrupt(*m_line);
        // A gateway that drops each new connection (it has its one client) is reported once,
        // as a busy port, instead of as a connection made and lost every second.
        if (auto *tcp = dynamic_cast<TcpLine *>(m_line.get()))
            tcp->setRefusalCheckMs(kRefusalCheckMs);
    }
    line::OpenResult open(const QString &device, int baud) override {
        return m_line->open(device, baud);
    }
    void close() override { m_line->close(); }
    bool isOpen() const override { return m_line->isOpen(); }
    QString device() const override { return m_line->device(); }
    master::Transport &transport() override { return *m_line; }

private:
    static constexpr int kRefusalCheckMs = 200;
    std::unique_ptr<line::Line> m_line;
};

// "/dev/ttyUSB0 at 9600 baud", or "tcp://gw1 (Modbus TCP gateway gw1:502, timeout 1500 ms)".
QString lineText(const monitor::LineConfig &l) {
    const line::ParsedAddress a = line::parseAddress(l.port);
    if (a.address && a.address->isGateway())
        return QStringLiteral("%1 (%2, timeout %3 ms)")
            .arg(l.port, a.address->where(), QString::number(l.timeoutMs));
    return QStringLiteral("%1 at %2 baud").arg(l.port, QString::number(l.baud));
}

// One line of the monitor's log on stderr. The journal stamps its lines itself; elsewhere they
// start with the local time. The polling and the publishing threads both log: one line at a time.
void logLine(const QString &text) {
    static QMutex mutex;
    const QMutexLocker lock(&mutex);
    static const bool journal = qEnvironmentVariableIsSet("JOURNAL_STREAM");
    // A line of the log is one line, whatever a port's or a file's name holds.
    const QString shown = monitor::shownText(text);
    if (journal) {
        printErr(shown);
        return;
    }
    printErr(localTimestamp(QDateTime::currentMSecsSinceEpoch()) + QLatin1Char(' ') + shown);
}

// The store for writing, checked first: a damaged one is logged, moved aside for recovery and
// replaced by a new one, so the monitor goes on keeping readings. quick_check reads every page but
// skips matching the indexes against their tables, the bulk of a full integrity_check; a 540 MB
// store took 6 s with the file in the page cache, 25 s from the disk (on a busy 2-core machine).
// Null with *error when no store can be had (a file that is sound but no store stays untouched).
std::unique_ptr<monitor::ReadingStore> openCheckedStore(const monitor::MonitorConfig &c,
                                                        QString *error) {
    const QString &path = c.store.path;
    bool corrupt = false;
    auto store =
        monitor::ReadingStore::open(path, monitor::ReadingStore::Mode::ReadWrite, error, &corrupt);
    if (!store && !corrupt)
        return nullptr;
    QString damage = store ? store->quickCheck() : *error;
    if (store && damage == QLatin1String("ok"))
        return store;
    // What can still be read of the counters: the new store goes on from them.
    qint64 lastId = 0;
    std::vector<std::pair<QString, qint64>> lastSeqs;
    if (store) {
        lastId = store->lastId();
        for (const monitor::SensorConfig &s : c.sensors)
            lastSeqs.emplace_back(s.name, store->lastSeq(s.name));
        store->closeKeepingFiles();
    }
    store.reset();
    damage.replace(QLatin1Char('\n'), QStringLiteral("; "));
    if (damage.size() > 300)
        damage = damage.left(300) + QStringLiteral("...");
    const QString aside = monitor::keepStoreAside(path, QStringLiteral("damaged"),
                                                  QDateTime::currentMSecsSinceEpoch(), error);
    if (aside.isEmpty())
        return nullptr;
    logLine(QStringLiteral("store %1 is damaged (%2): kept aside as %3 for recovery; a new store "
                           "is made, and the readings still unsent in the old one stay there")
                .arg(path, damage, aside));
    store = monitor::ReadingStore::open(path, monitor::ReadingStore::Mode::ReadWrite, error);
    if (store) {
        store->raiseIdFloor(lastId);
        for (const auto &[sensor, seq] : lastSeqs)
            if (seq > 0)
                store->raiseLastSeq(sensor, seq);
    }
    return store;
}

// Polls until SIGTERM or SIGINT: exit 0 then, 1 when the store cannot be opened.
int runPolling(const GlobalOptions &g, const monitor::MonitorConfig &c,
               const QByteArray &mqttPassword) {
#ifdef __GLIBC__
    // Every poll frees some hundred KiB at the top of the heap (SQLite's commit, the port's read
    // buffer) and takes it again at the next: glibc would give it back to the kernel each time
    // and fault it in again, a quarter of the monitor's CPU per reading. Up to 1 MiB stays.
    mallopt(M_TRIM_THRESHOLD, 1 << 20);
#endif
    const QString folder = QFileInfo(c.store.path).absolutePath();
    if (!QDir().mkpath(folder)) {
        printErr(
            QStringLiteral("cannot make the store's folder %1").arg(monitor::shownText(folder)));
        return kExitNoSoundAnswer;
    }
    QString error;
    // Taken before the store, the port and the broker: a second monitor on this store touches
    // none of them.
    const auto lock = StoreLock::acquire(c.store.path, &error);
    if (!lock) {
        printErr(error);
        return kExitNoSoundAnswer;
    }
    auto store = openCheckedStore(c, &error);
    if (!store) {
        printErr(monitor::shownText(
            QStringLiteral("cannot open the store %1: %2").arg(c.store.path, error)));
        return kExitNoSoundAnswer;
    }
    QStringList sensors;
    for (const monitor::SensorConfig &s : c.sensors)
        sensors << QStringLiteral("%1 at address %2 every %3 ms")
                       .arg(s.name, QString::number(s.address), QString::number(s.intervalMs));
    logLine(QStringLiteral("monitoring %1 sensor(s) on %2 (%3), readings kept in %4")
                .arg(QString::number(c.sensors.size()), lineText(c.line),
                     sensors.join(QStringLiteral(", ")), c.store.path));
    PortOfLine port(c.line.port);
    monitor::SystemLoopClock clock;
    monitor::PollingLoop loop(
        c, [&] { return deviceForPortName(c.line.port, g.programDir); }, port, *store, clock,
        logLine, interrupted);
    loop.setEarliestPlausibleMs(QDate::fromString(QStringLiteral(QX_BUILT_DAY), Qt::ISODate)
                                    .startOfDay(Qt::UTC)
                                    .toMSecsSinceEpoch());
    std::unique_ptr<MonitorPublishing> publishing;
    if (c.mqtt) {
        publishing = std::make_unique<MonitorPublishing>(c, mqttPassword, logLine);
        if (!publishing->start(&error)) {
            printErr(
                monitor::shownText(QStringLiteral("cannot open the store %1 for publishing: %2")
                                       .arg(c.store.path, error)));
            return kExitNoSoundAnswer;
        }
        logLine(QStringLiteral("publishing to %1 as %2 under %3")
                    .arg(monitor::brokerText(*c.mqtt), c.mqtt->clientId, c.mqtt->topicPrefix));
        loop.setObserver(publishing.get());
    }
    loop.run();
    if (publishing)
        publishing->stop();
    logLine(QStringLiteral("stopped by %1").arg(interruptName()));
    // Being told to end is the monitor's normal end.
    return kExitDone;
}

int runMonitor(const GlobalOptions &g, const QCommandLineParser &parser) {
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
    const auto config = loadMonitorConfig(path);
    if (!config)
        return kExitUsage;
    if (const auto warning = monitor::lineLoadWarning(*config))
        printErr(QStringLiteral("%1: warning: %2").arg(monitor::shownText(path), *warning));
    const monitor::MonitorConfig &c = *config;
    // The password is read at the start and at --check alike, so a file others may read stops
    // both; only the file's name and the fault are ever printed.
    monitor::MqttPassword password;
    if (c.mqtt) {
        password = monitor::readMqttPassword(*c.mqtt, qgetenv("CREDENTIALS_DIRECTORY"));
        QStringList problems = monitor::tlsFileProblems(*c.mqtt);
        if (password.refused)
            problems.prepend(password.error);
        for (const QString &problem : problems)
            printErr(monitor::shownText(problem));
        if (!problems.isEmpty())
            return kExitUsage;
    }
    if (!parser.isSet(QStringLiteral("check"))) {
        // A closed terminal ends the monitor as SIGTERM does, and a log nobody reads any more
        // (stderr into `head -1`) never ends it.
        stopOnHangUp();
        ignoreBrokenPipes();
        return runPolling(g, c, password.value);
    }
    // Only here: at the start the size limit is the config's choice, and the log tells each prune.
    if (const auto warning = monitor::storeCapacityWarning(c))
        printErr(QStringLiteral("%1: warning: %2").arg(monitor::shownText(path), *warning));
    printOut(monitor::shownText(QStringLiteral("%1: %2 sensor(s) on %3, readings kept in %4")
                                    .arg(path, QString::number(c.sensors.size()),
                                         lineText(c.line), c.store.path)));
    if (c.mqtt) {
        const monitor::MqttConfig &m = *c.mqtt;
        QString login = QStringLiteral("no login");
        if (!m.username.isEmpty())
            login = password.source.isEmpty()
                        ? QStringLiteral("user %1 without a password").arg(m.username)
                        : QStringLiteral("user %1 with the password in %2")
                              .arg(m.username, password.source);
        printOut(monitor::shownText(
            QStringLiteral("%1: publishing to %2 as %3 under %4 (%5; keep-alive %6 s%7)")
                .arg(path, monitor::brokerText(m), m.clientId, m.topicPrefix, login,
                     QString::number(m.keepAliveSeconds),
                     m.homeAssistant ? QStringLiteral("; Home Assistant discovery") : QString())));
    }
    return kExitDone;
}

} // namespace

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
