// qx7305t-cli and its monitor through a gateway: the virtual sensor served as a Modbus TCP or
// RTU-over-TCP gateway, independent servers (pymodbus, mbpoll as the client of ours), and a
// gateway that answers garbage. The refused addresses of every place a port is taken.
#include "store/ReadingStore.h"
#include "tests/cli/CliHarness.h"
#include "tests/support/RequirePeer.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

namespace {

struct Station {
    int address;
    int phHundredths; // what the sensor reports at the pH set for it
};
// pH 4.00, 7.00 (the default) and 9.00 through the sensor's control; gain 1.06.
const QList<Station> kStations{{1, 424}, {2, 742}, {3, 954}};

QString freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return QString::number(probe.serverPort());
}

QString portOf(const QString &address) {
    return address.section(QLatin1Char(':'), -1);
}

// The monitor as the real program, its stderr gathered while the test waits.
class MonitorRun {
public:
    explicit MonitorRun(const QString &config) {
        m_process.start(QStringLiteral(QX_CLI_PATH), {"monitor", "--config", config});
    }
    ~MonitorRun() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    QString log() {
        m_log += QString::fromUtf8(m_process.readAllStandardError());
        return m_log;
    }
    bool waitLog(const QString &text, int timeoutMs = 15000) {
        return waitUntil([&] { return log().contains(text); }, timeoutMs);
    }
    int stop() {
        ::kill(pid_t(m_process.processId()), SIGTERM);
        m_process.waitForFinished(10000);
        log();
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }

private:
    QProcess m_process;
    QString m_log;
};

// A config of one line and a sensor per station, every `intervalMs`.
QString writeConfig(const QTemporaryDir &dir, const QString &port, const QList<int> &addresses,
                    int intervalMs, const QString &lineExtra = {}) {
    QString text = QStringLiteral("[line]\nport = \"%1\"\n%2\n[store]\npath = \"%3\"\n")
                       .arg(port, lineExtra, dir.filePath("readings.sqlite"));
    for (const int a : addresses)
        text += QStringLiteral("[[sensor]]\nname = \"s%1\"\naddress = %1\ninterval_ms = %2\n")
                    .arg(a)
                    .arg(intervalMs);
    const QString path = dir.filePath("line.toml");
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(text.toUtf8());
    return path;
}

std::vector<store::StoredReading> rowsOf(const QTemporaryDir &dir, const QString &sensor = {}) {
    QString error;
    const auto store = store::ReadingStore::open(dir.filePath("readings.sqlite"),
                                                   store::ReadingStore::Mode::ReadOnly, &error);
    return store ? store->rows(sensor) : std::vector<store::StoredReading>{};
}

int goodRows(const std::vector<store::StoredReading> &rows) {
    return int(std::count_if(rows.begin(), rows.end(),
                             [](const auto &r) { return r.record.has_value(); }));
}

// Every stored value is its own station's: none came from a late or foreign reply.
void checkNoWrongReading(const QTemporaryDir &dir) {
    for (const Station &s : kStations)
        for (const store::StoredReading &r : rowsOf(dir, QStringLiteral("s%1").arg(s.address)))
            if (r.record)
                QCOMPARE(r.record->phHundredths, s.phHundredths);
}

bool setStationPh(SimulatorProcess &sim) {
    return sim.control("ph 1 4.00") && sim.control("ph 3 9.00");
}

// A child that prints "ready..." once serving.
bool startReady(QProcess &p, const QString &program, const QStringList &args, QString *line) {
    p.start(program, args);
    if (!p.waitForStarted(10000))
        return false;
    QByteArray out;
    const bool ready = waitUntil(
        [&] {
            out += p.readAllStandardOutput();
            return out.contains('\n');
        },
        20000);
    *line = QString::fromUtf8(out).trimmed();
    return ready && line->startsWith(QLatin1String("ready"));
}

bool pymodbusAvailable() {
    QProcess probe;
    probe.start(QStringLiteral("/usr/bin/python3"), {"-c", "import pymodbus.server"});
    return probe.waitForFinished(20000) && probe.exitStatus() == QProcess::NormalExit &&
           probe.exitCode() == 0;
}

} // namespace

class tst_Gateway : public QObject {
    Q_OBJECT
private slots:
    void refusedAddresses_data();
    void refusedAddresses();
    void refusedInConfig_data();
    void refusedInConfig();
    void commandsThroughGateway_data();
    void commandsThroughGateway();
    void monitorThroughRestartingGateway();
    void lateAndForeignRepliesNeverStored();
    void lateReplyNeverStoredAsTheNext();
    void idleCloseCostsNoFailedPoll();
    void secondClientIsRefused();
    void garbageGateway_data();
    void garbageGateway();
    void independentServers_data();
    void independentServers();
    void mbpollReadsTheSimulator();
};

void tst_Gateway::refusedAddresses_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no host") << QStringList{"--port", "tcp://:502", "read"} << "no host";
    QTest::newRow("port 0") << QStringList{"--port", "tcp://gw:0", "read"} << "1 to 65535";
    QTest::newRow("port 70000") << QStringList{"--port", "rtu-over-tcp://gw:70000", "read"}
                                << "1 to 65535";
    QTest::newRow("user") << QStringList{"--port", "tcp://admin@gw", "read"} << "no user";
    QTest::newRow("path") << QStringList{"--port", "tcp://gw/1", "read"} << "no path";
    QTest::newRow("query") << QStringList{"--port", "tcp://gw?unit=1", "read"} << "no query";
    QTest::newRow("scheme") << QStringList{"--port", "modbus://gw", "read"} << "unknown scheme";
    QTest::newRow("baud") << QStringList{"--port", "tcp://gw", "--baud", "9600", "read"}
                          << "gateway sets its serial rate";
    QTest::newRow("scan --ports") << QStringList{"scan", "--ports", "tcp://gw:99999"}
                                  << "1 to 65535";
    // A refused address is shown escaped: a line end in it must not start a forged line.
    QTest::newRow("scan --ports, line end")
        << QStringList{"scan", "--ports", "tcp://gw:1\r\nFAKE LINE"} << "1\\u000d\\u000aFAKE";
}

// Refused before anything is sent: the hosts named do not exist, so a try would fail otherwise.
void tst_Gateway::refusedAddresses() {
    QFETCH(QStringList, args);
    QFETCH(QString, reason);
    const CliRun run = runCliProgram(args);
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(reason), qPrintable(run.err));
}

void tst_Gateway::refusedInConfig_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("reason");
    QTest::newRow("baud with a gateway") << "port = \"tcp://gw\"\nbaud = 9600"
                                         << ":3:8: baud with a gateway port";
    QTest::newRow("bad port") << "port = \"tcp://gw:0\""
                              << ":2:8: port 'tcp://gw:0'";
}

void tst_Gateway::refusedInConfig() {
    QFETCH(QString, line);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath("line.toml");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(
        QStringLiteral("[line]\n%1\n[[sensor]]\nname = \"a\"\naddress = 1\n").arg(line).toUtf8());
    f.close();
    const CliRun run = runCliProgram({"monitor", "--config", path, "--check"});
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(path + reason), qPrintable(run.err));
}

void tst_Gateway::commandsThroughGateway_data() {
    QTest::addColumn<QString>("mode");
    QTest::newRow("Modbus TCP") << "--tcp";
    QTest::newRow("RTU over TCP") << "--rtu-over-tcp";
}

// Each command as on a serial port, through one gateway with two sensors behind it.
void tst_Gateway::commandsThroughGateway() {
    QFETCH(QString, mode);
    SimulatorProcess sim;
    QVERIFY2(sim.start({mode, "0", "--address", "1,2", "--stdin-control"}),
             qPrintable(sim.errorString()));
    const QString gw = sim.device();
    QVERIFY2(sim.control("ph 2 4.00"), qPrintable(sim.errorString()));

    const CliRun read = runCliProgram({"--port", gw, "--address", "2", "read", "--json"});
    QCOMPARE(read.exitCode, 0);
    QCOMPARE(QJsonDocument::fromJson(read.out.toUtf8()).object().value("raw").toInt(), 424);

    QCOMPARE(runCliProgram({"--port", gw, "coefficient", "1.10"}).exitCode, 0);
    const CliRun coefficient = runCliProgram({"--port", gw, "coefficient"});
    QCOMPARE(coefficient.out.trimmed(), QStringLiteral("1.100"));

    const CliRun watch = runCliProgram(
        {"--port", gw, "--address", "2", "watch", "--count", "2", "--interval", "100"});
    QCOMPARE(watch.exitCode, 0);
    QCOMPARE(watch.out.count(QStringLiteral(" pH 4.24 ")), 2);

    const CliRun moved = runCliProgram({"--port", gw, "--address", "2", "address", "5"});
    QVERIFY2(moved.exitCode == 0, qPrintable(moved.err));

    // Behind a gateway scan tries addresses only, and finds 1 and the moved 5. An RTU-over-TCP
    // gateway passes an absent address's silence on: 300 ms of it is plenty on loopback, where
    // the line's default would make the four absent addresses most of this test's time.
    const CliRun scan =
        runCliProgram({"scan", "--ports", gw, "--addresses", "1-6", "--timeout", "300", "--json"});
    QCOMPARE(scan.exitCode, 0);
    const QJsonArray found =
        QJsonDocument::fromJson(scan.out.toUtf8()).object().value("found").toArray();
    QCOMPARE(found.size(), 2);
    QCOMPARE(found[0].toObject().value("address").toInt(), 1);
    QCOMPARE(found[1].toObject().value("address").toInt(), 5);
    QVERIFY(found[0].toObject().value("baud").isNull());

    // A station nobody answers for: the gateway's 0x0B (Modbus TCP) or silence, both a timeout.
    const CliRun absent =
        runCliProgram({"--port", gw, "--address", "9", "--timeout", "200", "read"});
    QCOMPARE(absent.exitCode, 1);
    QVERIFY2(absent.err.contains("timeout"), qPrintable(absent.err));
}

// Three sensors through a gateway killed and started again on its port: "gone", "back", the
// readings go on, and every value stored is its own station's.
void tst_Gateway::monitorThroughRestartingGateway() {
    QTemporaryDir dir;
    SimulatorProcess sim;
    QVERIFY2(sim.start({"--tcp", "0", "--address", "1,2,3", "--stdin-control"}),
             qPrintable(sim.errorString()));
    QVERIFY(setStationPh(sim));
    const QString gw = sim.device();
    MonitorRun monitor(writeConfig(dir, gw, {1, 2, 3}, 200, "timeout_ms = 300"));
    QVERIFY2(monitor.waitLog("sensor s3 (address 3) online"), qPrintable(monitor.log()));
    QVERIFY(monitor.log().contains(
        QStringLiteral("port %1 (Modbus TCP gateway 127.0.0.1:%2) opened").arg(gw, portOf(gw))));

    sim.process().kill();
    sim.process().waitForFinished(5000);
    QVERIFY2(monitor.waitLog(" is gone; reopening it every second"), qPrintable(monitor.log()));
    const int before = goodRows(rowsOf(dir));
    QVERIFY2(
        sim.start({"--tcp", "127.0.0.1:" + portOf(gw), "--address", "1,2,3", "--stdin-control"}),
        qPrintable(sim.errorString()));
    QVERIFY(setStationPh(sim));
    QVERIFY2(monitor.waitLog(QStringLiteral("port %1 is back").arg(gw)), qPrintable(monitor.log()));
    QVERIFY(waitUntil([&] { return goodRows(rowsOf(dir)) >= before + 9; }, 15000));
    QCOMPARE(monitor.stop(), 0);
    // One line per change: a gateway missing for seconds is reported once.
    QCOMPARE(monitor.log().count(" is gone"), 1);
    QCOMPARE(monitor.log().count(" is back"), 1);
    checkNoWrongReading(dir);
}

// Late replies (the old transaction id, after the timeout), replies under another unit id and
// connections cut mid-reply: many polls fail, none stores another poll's value.
void tst_Gateway::lateAndForeignRepliesNeverStored() {
    QTemporaryDir dir;
    SimulatorProcess sim;
    QVERIFY2(sim.start({"--tcp", "0", "--address", "1,2,3", "--stdin-control", "--late", "0.2",
                        "--wrong-unit", "0.1", "--cut", "0.05", "--seed", "11"}),
             qPrintable(sim.errorString()));
    QVERIFY(setStationPh(sim));
    MonitorRun monitor(writeConfig(dir, sim.device(), {1, 2, 3}, 100, "timeout_ms = 150"));
    QVERIFY2(waitUntil([&] { return goodRows(rowsOf(dir)) >= 60; }, 60000),
             qPrintable(monitor.log()));
    QCOMPARE(monitor.stop(), 0);
    // The faults did happen: late replies went out, and connections were cut.
    const QString log = sim.log();
    QVERIFY2(log.contains("\nlate "), "no late reply was sent");
    QVERIFY2(log.contains("fault: connection closed mid-reply"), "no connection was cut");
    checkNoWrongReading(dir);
}

// One sensor whose pH the test changes every 150 ms through eight values, polled every 100 ms
// with a timeout of 150 ms, and 30% of the replies held back until the next request: a late
// reply, if it were taken, would carry the value of an earlier request. Every stored value must
// be one the sensor had while its poll ran.
void tst_Gateway::lateReplyNeverStoredAsTheNext() {
    QTemporaryDir dir;
    SimulatorProcess sim;
    QVERIFY2(sim.start({"--tcp", "0", "--stdin-control", "--late", "0.3", "--seed", "5"}),
             qPrintable(sim.errorString()));
    constexpr qint64 kPollMs = 150 * 2 + 100; // two tries and some slack
    MonitorRun monitor(writeConfig(dir, sim.device(), {1}, 100, "timeout_ms = 150\nretries = 1"));
    struct Epoch {
        qint64 sentMs, ackedMs;
        int raw;
    };
    QList<Epoch> epochs{{0, 0, 742}}; // pH 7.00 from the start
    for (int i = 0; goodRows(rowsOf(dir)) < 100; ++i) {
        QVERIFY2(i < 600, qPrintable(monitor.log()));
        const int ph = 2 + i % 8;
        const qint64 sent = QDateTime::currentMSecsSinceEpoch();
        QVERIFY(sim.control(QStringLiteral("ph 1 %1.00").arg(ph)));
        epochs.append({sent, QDateTime::currentMSecsSinceEpoch(), 106 * ph});
        QTest::qWait(150); // the pace of the changes, not a wait for an event
    }
    QCOMPARE(monitor.stop(), 0);
    QVERIFY2(sim.log().contains("\nlate "), "no late reply was sent");
    for (const store::StoredReading &r : rowsOf(dir)) {
        if (!r.record)
            continue;
        bool inForce = false;
        for (int k = 0; k < epochs.size() && !inForce; ++k)
            inForce = epochs[k].raw == r.record->raw && epochs[k].sentMs <= r.timeMs + kPollMs &&
                      (k + 1 == epochs.size() || epochs[k + 1].ackedMs >= r.timeMs);
        QVERIFY2(
            inForce,
            qPrintable(
                QStringLiteral("raw %1 stored for a poll at %2").arg(r.record->raw).arg(r.timeMs)));
    }
}

// A gateway that closes a connection idle for 300 ms, polled once a second: each poll finds the
// connection gone, connects again, and succeeds at its one try.
void tst_Gateway::idleCloseCostsNoFailedPoll() {
    QTemporaryDir dir;
    SimulatorProcess sim;
    QVERIFY2(sim.start({"--tcp", "0", "--idle-close", "300"}), qPrintable(sim.errorString()));
    // No retries: a request sent into the closed connection would fail its poll.
    MonitorRun monitor(writeConfig(dir, sim.device(), {1}, 1000, "retries = 0"));
    QVERIFY2(waitUntil([&] { return rowsOf(dir).size() >= 4; }, 20000), qPrintable(monitor.log()));
    QCOMPARE(monitor.stop(), 0);
    const auto rows = rowsOf(dir);
    QCOMPARE(goodRows(rows), int(rows.size()));
    QVERIFY2(sim.log().count("client closed: idle") >= 3, qPrintable(sim.log()));
    QVERIFY2(!monitor.log().contains(" is gone"), qPrintable(monitor.log()));
}

// The gateway has its one client: a second one is told so (a busy port, exit 3, for a read), and
// the monitor reports it once.
void tst_Gateway::secondClientIsRefused() {
    QTemporaryDir dir;
    SimulatorProcess sim;
    QVERIFY2(sim.start({"--tcp", "0"}), qPrintable(sim.errorString()));
    QTcpSocket first;
    first.connectToHost(QHostAddress::LocalHost, quint16(portOf(sim.device()).toInt()));
    QVERIFY(first.waitForConnected(5000));
    QVERIFY(waitUntil([&] { return sim.log().contains("client connected"); }, 5000));

    const CliRun read = runCliProgram({"--port", sim.device(), "read"});
    QCOMPARE(read.exitCode, 3);
    QVERIFY2(read.err.contains("allow one client only"), qPrintable(read.err));

    MonitorRun monitor(writeConfig(dir, sim.device(), {1}, 200));
    QVERIFY2(monitor.waitLog("allow one client only"), qPrintable(monitor.log()));
    first.disconnectFromHost();
    QVERIFY2(monitor.waitLog("sensor s1 (address 1) online"), qPrintable(monitor.log()));
    QCOMPARE(monitor.stop(), 0);
    QCOMPARE(monitor.log().count("allow one client only"), 1);
}

void tst_Gateway::garbageGateway_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("reason");
    QTest::newRow("junk") << "junk"
                          << "malformed reply: not a Modbus TCP reply";
    QTest::newRow("length 65535") << "length"
                                  << "malformed reply: MBAP length 65535";
    QTest::newRow("cut short") << "short"
                               << "timeout: the gateway closed the connection";
    QTest::newRow("closed at once") << "close"
                                    << "closed the connection before answering";
}

// Every try ends soon with its reason; no hang, no crash (the program runs under the sanitizers).
void tst_Gateway::garbageGateway() {
    QFETCH(QString, mode);
    QFETCH(QString, reason);
    QProcess gateway;
    QString ready;
    QVERIFY2(startReady(gateway, QStringLiteral("/usr/bin/python3"),
                        {QStringLiteral(QX_GARBAGE_GATEWAY), mode}, &ready),
             qPrintable(ready));
    const QString port = ready.section(QLatin1Char(' '), 1);
    const CliRun run =
        runCliProgram({"--port", "tcp://127.0.0.1:" + port, "--timeout", "500", "read"}, {}, 20000);
    gateway.kill();
    gateway.waitForFinished(5000);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(reason), qPrintable(run.err));
}

void tst_Gateway::independentServers_data() {
    QTest::addColumn<QString>("mode");
    QTest::newRow("Modbus TCP") << "tcp";
    QTest::newRow("RTU over TCP") << "rtu-over-tcp";
}

// read and monitor against pymodbus serving Modbus TCP, and its RTU framer over TCP.
void tst_Gateway::independentServers() {
    QX_REQUIRE_PEER(pymodbusAvailable(), "needs Debian's python3-pymodbus (scripts/deps)");
    QFETCH(QString, mode);
    const QString port = freePort();
    QProcess server;
    QString ready;
    QVERIFY2(startReady(server, QStringLiteral("/usr/bin/python3"),
                        {QStringLiteral(QX_PYMODBUS_GATEWAY), mode, port}, &ready),
             qPrintable(ready));
    const QString gw = QStringLiteral("%1://127.0.0.1:%2").arg(mode, port);
    // "ready" comes just before the server listens.
    QVERIFY(waitUntil(
        [&] {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, quint16(port.toInt()));
            return probe.waitForConnected(200);
        },
        20000));

    const CliRun read = runCliProgram({"--port", gw, "--address", "17", "read", "--json"});
    QCOMPARE(read.exitCode, 0);
    const QJsonObject o = QJsonDocument::fromJson(read.out.toUtf8()).object();
    QCOMPARE(o.value("ph").toDouble(), 6.86);
    QCOMPARE(o.value("raw").toInt(), -120);
    QCOMPARE(o.value("temperature").toDouble(), -3.5);
    QCOMPARE(o.value("coefficient").toDouble(), 0.98);
    const CliRun exception = runCliProgram({"--port", gw, "--address", "18", "read"});
    QCOMPARE(exception.exitCode, 1);
    QVERIFY2(exception.err.contains("exception 2 (illegal data address)"),
             qPrintable(exception.err));

    QTemporaryDir dir;
    MonitorRun monitor(writeConfig(dir, gw, {17, 19}, 200, "timeout_ms = 500"));
    QVERIFY2(
        waitUntil(
            [&] { return goodRows(rowsOf(dir, "s19")) >= 3 && goodRows(rowsOf(dir, "s17")) >= 3; },
            20000),
        qPrintable(monitor.log()));
    QCOMPARE(monitor.stop(), 0);
    server.kill();
    server.waitForFinished(5000);
    for (const auto &r : rowsOf(dir, "s19"))
        if (r.record)
            QCOMPARE(r.record->phHundredths, 918);
    for (const auto &r : rowsOf(dir, "s17"))
        if (r.record)
            QCOMPARE(r.record->raw, -120);
}

// mbpoll, a Modbus TCP client we did not write, reads the simulator's registers 0-4.
void tst_Gateway::mbpollReadsTheSimulator() {
    SimulatorProcess sim;
    QVERIFY2(sim.start({"--tcp", "0", "--address", "1,4", "--stdin-control"}),
             qPrintable(sim.errorString()));
    QVERIFY(sim.control("ph 4 9.00"));
    QProcess mbpoll;
    mbpoll.start(QStringLiteral("mbpoll"), {"-m", "tcp", "-a", "4", "-r", "1", "-c", "5", "-t", "4",
                                            "-1", "-p", portOf(sim.device()), "127.0.0.1"});
    QX_REQUIRE_PEER(mbpoll.waitForStarted(5000), "needs Debian's mbpoll (scripts/deps)");
    QVERIFY(mbpoll.waitForFinished(20000));
    const QString out = QString::fromUtf8(mbpoll.readAllStandardOutput());
    QCOMPARE(mbpoll.exitCode(), 0);
    // pH 9.54 at coefficient 1.00, raw 954, 25.00 degrees, reserved, coefficient 100.
    for (const char *line : {"[1]: \t954", "[2]: \t954", "[3]: \t2500", "[5]: \t100"})
        QVERIFY2(out.contains(QLatin1String(line)), qPrintable(out));
}

QTEST_GUILESS_MAIN(tst_Gateway)
#include "tst_gateway.moc"
