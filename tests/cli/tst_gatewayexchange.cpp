// What follows a timeout or a close on a gateway's connection, against gateways whose timing
// misleads a master (timing_gateway.py) and the virtual gateway: a late or cut reply is never
// read as the next one, a close counts against the sensor that was asked, a one-client gateway
// is given time to free its slot, and a line where nothing answers is said to be so.
#include "tests/cli/MonitorFixture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

// A scripted gateway in one of timing_gateway.py's modes, on a port of its own, stopped with the
// test.
class TimingGateway {
public:
    ~TimingGateway() {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    // True once it listens; port() is then its port.
    bool start(const QString &mode) {
        m_process.start(QStringLiteral("/usr/bin/python3"),
                        {QStringLiteral(QX_TIMING_GATEWAY), mode});
        QByteArray out;
        const bool ready = waitUntil(
            [&] {
                out += m_process.readAllStandardOutput();
                return out.contains('\n');
            },
            20000);
        m_port = QString::fromUtf8(out).trimmed().section(QLatin1Char(' '), 1);
        return ready && out.startsWith("ready ");
    }
    QString port() const { return m_port; }

private:
    QProcess m_process;
    QString m_port;
};

QString lineConfig(const QString &port, const QString &lineKeys, const QString &storePath,
                   const QList<Station> &stations) {
    QString text = QStringLiteral("[line]\nport = \"%1\"\n%2\n[store]\npath = \"%3\"\n")
                       .arg(port, lineKeys, storePath);
    for (const Station &s : stations)
        text += QStringLiteral("[[sensor]]\nname = \"%1\"\naddress = %2\ninterval_ms = %3\n")
                    .arg(s.name)
                    .arg(s.address)
                    .arg(s.intervalMs);
    return text;
}

} // namespace

class tst_GatewayExchange : public QObject {
    Q_OBJECT
private slots:
    void replyAfterATimeoutNeverTaken_data();
    void replyAfterATimeoutNeverTaken();
    void oneClientGatewayGivenTimeToFreeItsSlot();
    void closeCountsAgainstTheSensorAsked();
};

void tst_GatewayExchange::replyAfterATimeoutNeverTaken_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("scheme");
    // A reply sent a byte at a time outlasts the timeout; its tail must not be read as a header.
    QTest::newRow("Modbus TCP reply cut by the timeout") << "slow-first"
                                                         << "tcp";
    // The first reply comes late, with the value the sensor had then: RTU has no transaction id.
    QTest::newRow("RTU over TCP reply after the timeout") << "late-first"
                                                          << "rtu-over-tcp";
}

// The first try times out, the retry must bring the sensor's present value (pH 7.42).
void tst_GatewayExchange::replyAfterATimeoutNeverTaken() {
    QFETCH(QString, mode);
    QFETCH(QString, scheme);
    TimingGateway gateway;
    QVERIFY2(gateway.start(mode), "the scripted gateway did not start");
    const CliRun run = runCliProgram({"--port", scheme + "://127.0.0.1:" + gateway.port(),
                                      "--timeout", "500", "--retries", "1", "read", "--json"});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(QJsonDocument::fromJson(run.out.toUtf8()).object().value("ph").toDouble(), 7.42);
}

// A gateway with one client slot closes the connection after every reply and takes a moment to
// free the slot: the monitor connects again each time without losing a poll or the port.
void tst_GatewayExchange::oneClientGatewayGivenTimeToFreeItsSlot() {
    TimingGateway gateway;
    QVERIFY2(gateway.start(QStringLiteral("close-after")), "the scripted gateway did not start");
    QTemporaryDir dir;
    const QString store = dir.filePath(QStringLiteral("line.sqlite"));
    const QString config = dir.filePath(QStringLiteral("line.toml"));
    QVERIFY(writeTextFile(config, lineConfig("tcp://127.0.0.1:" + gateway.port(), {}, store,
                                             {{"s1", 1, 200}, {"s2", 2, 200}})
                                      .toUtf8()));
    Monitor monitor;
    QVERIFY(monitor.start(config));
    QVERIFY2(waitUntil([&] { return storedRows(store).size() >= 12; }, 30000),
             qPrintable(monitor.logNow()));
    QVERIFY(monitor.stop());
    QVERIFY2(!monitor.log.contains(QStringLiteral(" is gone")), qPrintable(monitor.log));
    for (const auto &row : storedRows(store))
        QVERIFY2(row.record, qPrintable(row.error));
}

// A gateway that closes a connection silent for 500 ms, so a muted sensor's request (timeout
// 1000 ms) ends in a close: the sensor goes offline while the other keeps its readings, and the
// port is never taken for gone. With both muted the line is said to be silent, and then back.
void tst_GatewayExchange::closeCountsAgainstTheSensorAsked() {
    MonitorLine line;
    QString why = line.startSensor(
        {"--rtu-over-tcp", "0", "--address", "1,2", "--idle-close", "500", "--stdin-control"});
    QVERIFY2(why.isEmpty(), qPrintable(why));
    QVERIFY(line.sim.control(QStringLiteral("mute 2")));
    // s2 first, so that its request is the first on a new connection.
    const QString config = line.writeConfig(QStringLiteral("line1.toml"),
                                            QStringLiteral("timeout_ms = 1000\nretries = 0"), {},
                                            {{"s2", 2, 300}, {"s1", 1, 300}}, line.sim.device());
    Monitor monitor;
    QVERIFY(monitor.start(config));
    QVERIFY(monitor.waitForLog(QStringLiteral("sensor s2 (address 2) offline after 3 failed polls "
                                              "in a row (timeout: the gateway closed the "
                                              "connection")));
    QVERIFY2(!monitor.logNow().contains(QStringLiteral(" is gone")), qPrintable(monitor.log));
    for (const auto &row : storedRows(line.storePath(), QStringLiteral("s2")))
        QVERIFY2(!row.error.contains(QStringLiteral("one client")), qPrintable(row.error));
    QVERIFY(line.sim.control(QStringLiteral("mute 1")));
    const QString silent = QStringLiteral("line %1 not answering: ").arg(line.sim.device());
    QVERIFY(monitor.waitForLog(silent));
    QVERIFY(line.sim.control(QStringLiteral("unmute 1")));
    QVERIFY(monitor.waitForLog(QStringLiteral("line %1 answering again").arg(line.sim.device())));
    QVERIFY(monitor.stop());
    QVERIFY2(!monitor.log.contains(QStringLiteral(" is gone")), qPrintable(monitor.log));
    QCOMPARE(monitor.log.count(silent), 1);
    QVERIFY(readingsOf(line.storePath(), QStringLiteral("s1")).size() >= 3);
}

QTEST_GUILESS_MAIN(tst_GatewayExchange)
#include "tst_gatewayexchange.moc"
