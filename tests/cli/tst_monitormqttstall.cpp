// The monitor's broker connection while something else stalls, run as the real program against
// the virtual sensor and Debian's mosquitto on a free loopback port:
// - a sensor that keeps the serial line waiting far longer than the broker tolerates a silent
//   client (1.5 times the keep-alive) costs no connection;
// - a broker that answers nothing when the monitor is told to stop still gets the readings in
//   flight acknowledged before the monitor exits, so they are marked published and never sent
//   again.
// - a closed terminal (SIGHUP) stops it as SIGTERM does, and a log nobody reads any more (stderr
//   into `head -1`) never stops it.
#include "monitor/ReadingStore.h"
#include "tests/cli/CliHarness.h"
#include "tests/mqtt/TestBroker.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <csignal>

namespace {

const QString kPrefix = QStringLiteral("plant/line1");
const QString kClientId = QStringLiteral("qx-stall-line1");

struct Station {
    QString name;
    int address;
    int intervalMs;
};

std::vector<monitor::StoredReading> storedRows(const QString &path, const QString &sensor) {
    QString error;
    const auto store =
        monitor::ReadingStore::open(path, monitor::ReadingStore::Mode::ReadOnly, &error);
    return store ? store->rows(sensor) : std::vector<monitor::StoredReading>{};
}

std::vector<monitor::StoredReading> readingsOf(const QString &path, const QString &sensor) {
    std::vector<monitor::StoredReading> readings;
    for (auto &r : storedRows(path, sensor))
        if (r.record)
            readings.push_back(r);
    return readings;
}

qsizetype unpublished(const QString &path) {
    const auto rows = readingsOf(path, {});
    return std::count_if(rows.begin(), rows.end(), [](const auto &r) { return !r.published; });
}

QString writeConfig(const QTemporaryDir &dir, const QString &lineKeys, const QString &mqttKeys,
                    const QList<Station> &stations) {
    QString text = QStringLiteral("[line]\n%1\n[store]\npath = \"%2\"\n[mqtt]\ntopic_prefix = "
                                  "\"%3\"\nclient_id = \"%4\"\n%5\n")
                       .arg(lineKeys, dir.filePath(QStringLiteral("line1.sqlite")), kPrefix,
                            kClientId, mqttKeys);
    for (const Station &s : stations)
        text += QStringLiteral("[[sensor]]\nname = \"%1\"\naddress = %2\ninterval_ms = %3\n")
                    .arg(s.name)
                    .arg(s.address)
                    .arg(s.intervalMs);
    const QString path = dir.filePath(QStringLiteral("line1.toml"));
    QFile f(path);
    const QByteArray bytes = text.toUtf8();
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return {};
    return path;
}

// The monitor as a child process, its log kept.
struct Monitor {
    QProcess process;
    QString log;
    Monitor() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("JOURNAL_STREAM"));
        process.setProcessEnvironment(env);
        endWithTheTest(process);
    }
    bool start(const QString &configPath) {
        process.start(QStringLiteral(QX_CLI_PATH), {"monitor", "--config", configPath});
        return process.waitForStarted(10000);
    }
    const QString &logNow() {
        log += QString::fromUtf8(process.readAllStandardError());
        return log;
    }
    bool exitedCleanly(int timeoutMs) {
        // waitForFinished is false for a process already seen to end.
        const bool done =
            process.state() == QProcess::NotRunning || process.waitForFinished(timeoutMs);
        logNow();
        return done && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }
};

// What the broker logged about one client but its messages: its connects, pings and the ways it
// can leave.
QList<QByteArray> brokerLinesAbout(const QByteArray &log, const QString &clientId) {
    QList<QByteArray> lines;
    for (const QByteArray &line : log.split('\n'))
        if (line.contains(clientId.toUtf8()) && !line.contains("PUBLISH") &&
            !line.contains("PUBACK"))
            lines << line;
    return lines;
}

qsizetype countContaining(const QList<QByteArray> &lines, const QByteArray &needle) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const QByteArray &l) { return l.contains(needle); });
}

// Debian's broker on a free loopback port and the virtual sensor behind a link, both in a folder
// of the test's own, where the monitor's config and store go too.
struct StallLine {
    TestBroker broker;
    QTemporaryDir dir;
    SimulatorProcess sim{SimulatorProcess::Log::Forwarded};

    QString link() const { return dir.filePath(QStringLiteral("by-id-link")); }
    QString storePath() const { return dir.filePath(QStringLiteral("line1.sqlite")); }
    // Empty once the broker and the sensor serving these addresses run, else why not.
    QString start(const QString &addresses) {
        if (!broker.start())
            return broker.error();
        if (!dir.isValid())
            return QStringLiteral("no temporary folder");
        if (!sim.start({QStringLiteral("--address"), addresses}, link()))
            return sim.errorString();
        return {};
    }
    // The config: the line on the link with lineKeys, the broker's url with mqttKeys.
    QString config(const QString &lineKeys, const QString &mqttKeys,
                   const QList<Station> &stations) const {
        return writeConfig(
            dir, QStringLiteral("port = \"%1\"\n%2").arg(link(), lineKeys),
            QStringLiteral("url = \"mqtt://127.0.0.1:%1\"\n%2").arg(broker.port()).arg(mqttKeys),
            stations);
    }
};

} // namespace

class TstMonitorMqttStall : public QObject {
    Q_OBJECT
private slots:
    void silentSensorCostsNoConnection();
    void readingsInFlightAcknowledgedAtStop();
    void hangUpStopsAsTerminateDoes_data();
    void hangUpStopsAsTerminateDoes();
    void brokenLogNeverStopsIt();
};

void TstMonitorMqttStall::silentSensorCostsNoConnection() {
    // keepalive = 5: the broker drops a client it has not heard from for 7.5 s. The station at
    // address 9 is not on the line, and each poll of it holds the serial line (and the polling
    // thread) for its whole 12 s timeout; tank-1 answers between those polls.
    StallLine line;
    if (!line.broker.ok())
        QSKIP(qPrintable(line.broker.error()));
    const QString started = line.start(QStringLiteral("1"));
    QVERIFY2(started.isEmpty(), qPrintable(started));
    TestBroker &broker = line.broker;
    const QString storePath = line.storePath();
    const QString configPath = line.config(
        QStringLiteral("timeout_ms = 12000\nretries = 0"), QStringLiteral("keepalive = 5"),
        {{QStringLiteral("tank-1"), 1, 500}, {QStringLiteral("tank-9"), 9, 1000}});
    QVERIFY(!configPath.isEmpty());
    QProcess sub;
    endWithTheTest(sub);
    QVERIFY(broker.startSubscriber(sub, (kPrefix + QStringLiteral("/tank-1/state")).toUtf8(),
                                   QStringLiteral("consumer")));
    const auto stopSub = qScopeGuard([&sub] {
        sub.kill();
        sub.waitForFinished(3000);
    });

    Monitor monitor;
    QVERIFY(monitor.start(configPath));
    QVERIFY2(waitUntil(
                 [&] {
                     return monitor.logNow().contains(QStringLiteral("connected to the "
                                                                     "MQTT broker"));
                 },
                 20000),
             qPrintable(monitor.log));
    const qint64 connectedAt = QDateTime::currentMSecsSinceEpoch();
    // A poll of tank-9 that began after the connect and ran out its timeout: tank-1 had to wait
    // for it, more than 1.5 times the keep-alive.
    const auto stalledAfterConnect = [&] {
        qint64 stallStart = 0;
        for (const auto &r : storedRows(storePath, QStringLiteral("tank-9")))
            if (!r.record && r.timeMs > connectedAt) {
                stallStart = r.timeMs;
                break;
            }
        if (stallStart == 0)
            return false;
        for (const auto &r : readingsOf(storePath, QStringLiteral("tank-1")))
            if (r.timeMs >= stallStart + 11000)
                return true;
        return false;
    };
    QVERIFY2(waitUntil(stalledAfterConnect, 60000), qPrintable(monitor.logNow()));
    // A broker that dropped the client would have logged it by now.
    QTest::qWait(1000);

    const QList<QByteArray> about = brokerLinesAbout(broker.log(), kClientId);
    const QByteArray aboutText = about.join('\n');
    QVERIFY2(countContaining(about, "exceeded timeout") == 0 &&
                 countContaining(about, "disconnected") == 0 &&
                 countContaining(about, "closed its connection") == 0,
             aboutText.constData());
    QVERIFY2(countContaining(about, "New client connected") == 1 &&
                 countContaining(about, "(p2, c1, k5)") == 1,
             aboutText.constData());
    // Kept by the session's pings while the polling thread waited, not by luck.
    QVERIFY2(countContaining(about, "Received PINGREQ") >= 1, aboutText.constData());
    QVERIFY2(!monitor.logNow().contains(QStringLiteral("disconnected")), qPrintable(monitor.log));

    // SIGTERM in the middle of a silent poll: a clean end, told plainly.
    monitor.process.terminate();
    QVERIFY2(monitor.exitedCleanly(15000), qPrintable(monitor.log));
    const QStringList disconnects =
        monitor.log.split(QLatin1Char('\n')).filter(QStringLiteral("disconnected"));
    QCOMPARE(disconnects.size(), 1);
    QVERIFY2(disconnects[0].endsWith(
                 QStringLiteral("disconnected from the MQTT broker at mqtt://127.0.0.1:%1: the "
                                "monitor is stopping")
                     .arg(broker.port())),
             qPrintable(disconnects[0]));

    // Every reading tank-1 gave reached the consumer.
    const auto readings = readingsOf(storePath, QStringLiteral("tank-1"));
    QVERIFY(readings.size() >= 2);
    QVERIFY(
        std::all_of(readings.begin(), readings.end(), [](const auto &r) { return r.published; }));
    QByteArray received;
    QVERIFY(waitUntil(
        [&] {
            received += sub.readAllStandardOutput();
            return received.count('\n') >= qsizetype(readings.size());
        },
        5000));
    QCOMPARE(received.count('\n'), qsizetype(readings.size()));
}

void TstMonitorMqttStall::readingsInFlightAcknowledgedAtStop() {
    // The broker frozen (SIGSTOP) while the monitor keeps polling: readings go out and wait for
    // their acknowledgement. SIGTERM, and the broker thawed half a second later: the monitor
    // waits for the acknowledgements, marks the rows, says offline and exits 0.
    StallLine line;
    if (!line.broker.ok())
        QSKIP(qPrintable(line.broker.error()));
    const QString started = line.start(QStringLiteral("1,2"));
    QVERIFY2(started.isEmpty(), qPrintable(started));
    TestBroker &broker = line.broker;
    const QString storePath = line.storePath();
    const QString configPath =
        line.config(QStringLiteral("timeout_ms = 100\nretries = 0"), QString(),
                    {{QStringLiteral("tank-1"), 1, 200}, {QStringLiteral("tank-2"), 2, 200}});
    QVERIFY(!configPath.isEmpty());

    Monitor monitor;
    QVERIFY(monitor.start(configPath));
    QVERIFY2(waitUntil(
                 [&] {
                     return qsizetype(readingsOf(storePath, {}).size()) - unpublished(storePath) >=
                            6;
                 },
                 20000),
             qPrintable(monitor.logNow()));

    const pid_t brokerPid = pid_t(broker.processId());
    QVERIFY(brokerPid > 0);
    QCOMPARE(::kill(brokerPid, SIGSTOP), 0);
    const auto thaw = qScopeGuard([brokerPid] { ::kill(brokerPid, SIGCONT); });
    QVERIFY2(waitUntil([&] { return unpublished(storePath) >= 4; }, 10000),
             qPrintable(monitor.logNow()));

    QElapsedTimer sinceTerm;
    sinceTerm.start();
    monitor.process.terminate();
    QTest::qWait(500);
    // Still waiting for the broker, not gone with readings unacknowledged.
    QVERIFY2(monitor.process.state() == QProcess::Running, qPrintable(monitor.logNow()));
    QCOMPARE(::kill(brokerPid, SIGCONT), 0);
    QVERIFY2(monitor.exitedCleanly(10000), qPrintable(monitor.log));
    QVERIFY2(sinceTerm.elapsed() < 10000, qPrintable(QString::number(sinceTerm.elapsed())));

    const auto readings = readingsOf(storePath, {});
    const qsizetype left = unpublished(storePath);
    QVERIFY2(left == 0, qPrintable(QStringLiteral("%1 of %2 readings not marked published\n%3")
                                       .arg(left)
                                       .arg(readings.size())
                                       .arg(monitor.log)));
    QVERIFY2(monitor.log.contains(QStringLiteral("disconnected from the MQTT broker at "
                                                 "mqtt://127.0.0.1:%1: the monitor is stopping")
                                      .arg(broker.port())),
             qPrintable(monitor.log));
    const QByteArray status = (kPrefix + QStringLiteral("/status")).toUtf8();
    QCOMPARE(broker.receiveOne(status, 5000), status + " offline");
}

void TstMonitorMqttStall::hangUpStopsAsTerminateDoes_data() {
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("name");
    QTest::newRow("SIGTERM") << int(SIGTERM) << QStringLiteral("SIGTERM");
    QTest::newRow("SIGHUP") << int(SIGHUP) << QStringLiteral("SIGHUP");
}

void TstMonitorMqttStall::hangUpStopsAsTerminateDoes() {
    QFETCH(int, signal);
    QFETCH(QString, name);
    StallLine line;
    if (!line.broker.ok())
        QSKIP(qPrintable(line.broker.error()));
    const QString started = line.start(QStringLiteral("1"));
    QVERIFY2(started.isEmpty(), qPrintable(started));
    const QString storePath = line.storePath();
    const QString configPath = line.config(QStringLiteral("timeout_ms = 100\nretries = 0"),
                                           QString(), {{QStringLiteral("tank-1"), 1, 200}});
    QVERIFY(!configPath.isEmpty());
    Monitor monitor;
    QVERIFY(monitor.start(configPath));
    QVERIFY2(waitUntil(
                 [&] {
                     return qsizetype(readingsOf(storePath, {}).size()) - unpublished(storePath) >=
                            4;
                 },
                 20000),
             qPrintable(monitor.logNow()));

    QCOMPARE(::kill(pid_t(monitor.process.processId()), signal), 0);
    QVERIFY2(monitor.exitedCleanly(10000), qPrintable(monitor.log));
    QVERIFY2(monitor.log.trimmed().endsWith(QStringLiteral("stopped by ") + name),
             qPrintable(monitor.log));
    // Every reading acknowledged was marked, and the consumers were told.
    const auto readings = readingsOf(storePath, {});
    QVERIFY(readings.size() >= 4);
    QCOMPARE(unpublished(storePath), qsizetype(0));
    const QByteArray status = (kPrefix + QStringLiteral("/status")).toUtf8();
    QCOMPARE(line.broker.receiveOne(status, 5000), status + " offline");
}

void TstMonitorMqttStall::brokenLogNeverStopsIt() {
    // The log into `head -1`: once head has its line and is gone, each log line meets a pipe
    // nobody reads. tank-9 is not on the line, so "offline" is logged seconds after that.
    StallLine line;
    if (!line.broker.ok())
        QSKIP(qPrintable(line.broker.error()));
    const QString started = line.start(QStringLiteral("1"));
    QVERIFY2(started.isEmpty(), qPrintable(started));
    const QString storePath = line.storePath();
    const QString configPath =
        line.config(QStringLiteral("timeout_ms = 100\nretries = 0\noffline_after = 3"), QString(),
                    {{QStringLiteral("tank-1"), 1, 200}, {QStringLiteral("tank-9"), 9, 500}});
    QVERIFY(!configPath.isEmpty());
    QProcess head;
    endWithTheTest(head);
    Monitor monitor;
    monitor.process.setProcessChannelMode(QProcess::MergedChannels);
    monitor.process.setStandardOutputProcess(&head);
    QVERIFY(monitor.start(configPath));
    head.start(QStringLiteral("head"), {QStringLiteral("-1")});
    QVERIFY(head.waitForFinished(20000));
    QVERIFY2(head.readAllStandardOutput().contains("monitoring 2 sensor(s)"), "head's line");

    // tank-9 went offline (a log line into the broken pipe), and the readings go on after it.
    const auto failedPolls = [&] {
        const auto rows = storedRows(storePath, QStringLiteral("tank-9"));
        return std::count_if(rows.begin(), rows.end(), [](const auto &r) { return !r.record; });
    };
    QVERIFY2(waitUntil([&] { return failedPolls() >= 3; }, 20000),
             monitor.process.state() == QProcess::Running ? "running" : "the monitor ended");
    const std::size_t readingsThen = readingsOf(storePath, QStringLiteral("tank-1")).size();
    QVERIFY(waitUntil(
        [&] { return readingsOf(storePath, QStringLiteral("tank-1")).size() >= readingsThen + 5; },
        20000));
    QCOMPARE(monitor.process.state(), QProcess::Running);

    // The stop logs too, and still ends cleanly with every reading marked.
    monitor.process.terminate();
    QVERIFY(monitor.process.waitForFinished(10000));
    QCOMPARE(monitor.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(monitor.process.exitCode(), 0);
    QCOMPARE(unpublished(storePath), qsizetype(0));
}

QTEST_GUILESS_MAIN(TstMonitorMqttStall)
#include "tst_monitormqttstall.moc"
