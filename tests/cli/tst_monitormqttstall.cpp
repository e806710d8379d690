// The monitor's broker connection while something else stalls, run as the real program against
// the virtual sensor and Debian's mosquitto on a free loopback port:
// - a sensor that keeps the serial line waiting far longer than the broker tolerates a silent
//   client (1.5 times the keep-alive) costs no connection;
// - a broker that answers nothing when the monitor is told to stop still gets the readings in
//   flight acknowledged before the monitor exits, so they are marked published and never sent
//   again;
// - a broker frozen for good, or a broker's name whose lookup hangs, does not hold up a stop;
// - a closed terminal (SIGHUP) stops it as SIGTERM does, and a log nobody reads any more (stderr
//   into `head -1`) never stops it.
#include "tests/cli/MonitorFixture.h"
#include "tests/support/RequirePeer.h"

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

} // namespace

class TstMonitorMqttStall : public QObject {
    Q_OBJECT
private slots:
    void silentSensorCostsNoConnection();
    void readingsInFlightAcknowledgedAtStop();
    void stopsWhateverTheBrokerOrItsNameDo_data();
    void stopsWhateverTheBrokerOrItsNameDo();
    void hangUpStopsAsTerminateDoes_data();
    void hangUpStopsAsTerminateDoes();
    void brokenLogNeverStopsIt();
};

void TstMonitorMqttStall::silentSensorCostsNoConnection() {
    // keepalive = 5: the broker drops a client it has not heard from for 7.5 s. The station at
    // address 9 is not on the line, and each poll of it holds the serial line (and the polling
    // thread) for its whole 12 s timeout; tank-1 answers between those polls.
    MonitorLine line;
    QX_REQUIRE_PEER(line.broker.ok(), line.broker.error());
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
                 countContaining(about, "(p5, c1, k5)") == 1,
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
    MonitorLine line;
    QX_REQUIRE_PEER(line.broker.ok(), line.broker.error());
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

void TstMonitorMqttStall::stopsWhateverTheBrokerOrItsNameDo_data() {
    QTest::addColumn<bool>("slowName"); // else a broker frozen with readings in flight
    QTest::newRow("frozen broker") << false;
    QTest::newRow("name lookup that hangs") << true;
}

void TstMonitorMqttStall::stopsWhateverTheBrokerOrItsNameDo() {
    // SIGTERM while the broker never answers again (SIGSTOP), or while the broker's name is being
    // looked up for 30 s: the monitor ends with its stop line and exit 0 all the same, long
    // before the broker or the lookup would have let it.
    QFETCH(bool, slowName);
    MonitorLine line;
    QX_REQUIRE_PEER(line.broker.ok(), line.broker.error());
    const QString started = line.start(QStringLiteral("1"));
    QVERIFY2(started.isEmpty(), qPrintable(started));
    TestBroker &broker = line.broker;
    const QString mark = line.dir.filePath(QStringLiteral("lookup-started"));
    const QList<Station> stations{{QStringLiteral("tank-1"), 1, 200}};
    const QString lineKeys = QStringLiteral("timeout_ms = 100\nretries = 0");
    const QString configPath =
        slowName
            ? line.writeConfig(QStringLiteral("line1.toml"), lineKeys,
                               MonitorLine::mqttSection(
                                   QStringLiteral("url = \"mqtt://broker.slow-resolver.test:%1\"")
                                       .arg(broker.port())),
                               stations)
            : line.config(lineKeys, QString(), stations);
    QVERIFY(!configPath.isEmpty());
    Monitor monitor;
    if (slowName) {
        monitor.setEnvironment(QStringLiteral("LD_PRELOAD"), QStringLiteral(QX_SLOW_RESOLVER));
        monitor.setEnvironment(QStringLiteral("QX_SLOW_RESOLVER_MARK"), mark);
    }
    QVERIFY(monitor.start(configPath));
    const pid_t brokerPid = pid_t(broker.processId());
    const auto thaw = qScopeGuard([brokerPid] { ::kill(brokerPid, SIGCONT); });
    if (slowName) {
        QVERIFY2(waitUntil([&] { return QFile::exists(mark); }, 20000),
                 qPrintable(monitor.logNow()));
    } else {
        QVERIFY2(waitUntil(
                     [&] {
                         return qsizetype(readingsOf(line.storePath(), {}).size()) -
                                    unpublished(line.storePath()) >=
                                3;
                     },
                     20000),
                 qPrintable(monitor.logNow()));
        QCOMPARE(::kill(brokerPid, SIGSTOP), 0);
        QVERIFY2(waitUntil([&] { return unpublished(line.storePath()) >= 3; }, 10000),
                 qPrintable(monitor.logNow()));
    }
    QElapsedTimer sinceTerm;
    sinceTerm.start();
    monitor.process.terminate();
    QVERIFY2(monitor.exitedCleanly(10000), qPrintable(monitor.log));
    const qint64 stopMs = sinceTerm.elapsed();
    // A generous bound for a loaded machine; what would hold the stop up takes far longer.
    QVERIFY2(stopMs < 5000, qPrintable(QStringLiteral("stopped after %1 ms").arg(stopMs)));
    QVERIFY2(monitor.log.contains(QStringLiteral("stopped by SIGTERM")), qPrintable(monitor.log));
    // The lookup never ended: the monitor never reached the broker.
    if (slowName)
        QVERIFY(!monitor.log.contains(QStringLiteral("connected to the MQTT broker")));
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
    MonitorLine line;
    QX_REQUIRE_PEER(line.broker.ok(), line.broker.error());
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
    MonitorLine line;
    QX_REQUIRE_PEER(line.broker.ok(), line.broker.error());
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
