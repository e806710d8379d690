// A gateway named by its host name, with the name server's faults preloaded into the program
// (slow_resolver.cpp): a lookup that never ends holds no stop, and a name server that fails while
// the monitor runs leaves it on the gateway's last good address.
#include "tests/cli/MonitorFixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

namespace {

// One line to `port`, one sensor at address 1 every `intervalMs`, the store in `dir`.
QString writeConfig(const QTemporaryDir &dir, const QString &port, int intervalMs,
                    const QString &lineKeys = {}) {
    const QString path = dir.filePath(QStringLiteral("line.toml"));
    const QString text =
        QStringLiteral("[line]\nport = \"%1\"\n%2\n[store]\npath = \"%3\"\n"
                       "[[sensor]]\nname = \"s1\"\naddress = 1\ninterval_ms = %4\n")
            .arg(port, lineKeys, dir.filePath(QStringLiteral("readings.sqlite")))
            .arg(intervalMs);
    return writeTextFile(path, text.toUtf8()) ? path : QString();
}

// The program with the resolver's faults; `mark` appears once a lookup hangs.
void preloadResolver(Monitor &program, const QString &mark) {
    program.setEnvironment(QStringLiteral("LD_PRELOAD"), QStringLiteral(QX_SLOW_RESOLVER));
    program.setEnvironment(QStringLiteral("QX_SLOW_RESOLVER_MARK"), mark);
}

} // namespace

class tst_GatewayName : public QObject {
    Q_OBJECT
private slots:
    void stopsDuringAHangingLookup_data();
    void stopsDuringAHangingLookup();
    void lastGoodAddressThroughANameServerOutage();
};

void tst_GatewayName::stopsDuringAHangingLookup_data() {
    QTest::addColumn<bool>("monitor"); // else a read
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("read, SIGINT") << false << SIGINT << 130;
    QTest::newRow("monitor, SIGTERM") << true << SIGTERM << 0;
}

// The lookup takes 30 s; the signal ends the program long before (promised: a read within 1 s,
// the monitor within 2 s; the bound is loose for a loaded machine).
void tst_GatewayName::stopsDuringAHangingLookup() {
    QFETCH(bool, monitor);
    QFETCH(int, signal);
    QFETCH(int, exitCode);
    QTemporaryDir dir;
    const QString mark = dir.filePath(QStringLiteral("lookup-started"));
    const QString port = QStringLiteral("tcp://gw.slow-resolver.test:1502");
    Monitor program;
    preloadResolver(program, mark);
    const QStringList arguments =
        monitor ? QStringList{"monitor", "--config", writeConfig(dir, port, 1000)}
                : QStringList{"--port", port, "read"};
    program.process.start(QStringLiteral(QX_CLI_PATH), arguments);
    QVERIFY(program.process.waitForStarted(10000));
    QVERIFY2(waitUntil([&] { return QFile::exists(mark); }, 20000), qPrintable(program.logNow()));
    QElapsedTimer sinceSignal;
    sinceSignal.start();
    QCOMPARE(::kill(pid_t(program.process.processId()), signal), 0);
    QVERIFY2(program.process.waitForFinished(40000), qPrintable(program.logNow()));
    const qint64 stopMs = sinceSignal.elapsed();
    QCOMPARE(program.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.process.exitCode(), exitCode);
    QVERIFY2(stopMs < 3000, qPrintable(QStringLiteral("ended %1 ms after the signal").arg(stopMs)));
}

// The gateway closes each connection idle for 300 ms, so every poll connects again and looks the
// name up. Once the name server hangs, the polls go on to the address it last gave.
void tst_GatewayName::lastGoodAddressThroughANameServerOutage() {
    SimulatorProcess sim;
    QVERIFY2(sim.start({"--tcp", "0", "--idle-close", "300"}), qPrintable(sim.errorString()));
    QTemporaryDir dir;
    const QString store = dir.filePath(QStringLiteral("readings.sqlite"));
    const QString stall = dir.filePath(QStringLiteral("stall"));
    const QString mark = dir.filePath(QStringLiteral("lookup-started"));
    Monitor monitor;
    preloadResolver(monitor, mark);
    monitor.setEnvironment(QStringLiteral("QX_RESOLVER_STALL"), stall);
    const QString port =
        QStringLiteral("tcp://gw.stalls-later.test:%1").arg(sim.device().section(':', -1));
    QVERIFY(monitor.start(writeConfig(dir, port, 1000, QStringLiteral("retries = 0"))));
    QVERIFY2(waitUntil([&] { return storedRows(store).size() >= 2; }, 20000),
             qPrintable(monitor.logNow()));

    QVERIFY(writeTextFile(stall, {}));
    const std::size_t before = storedRows(store).size();
    QVERIFY2(waitUntil([&] { return storedRows(store).size() >= before + 3; }, 15000),
             qPrintable(monitor.logNow()));
    QVERIFY2(QFile::exists(mark), "the name server was never asked during its outage");
    QVERIFY2(monitor.stop(), qPrintable(monitor.logNow()));
    QCOMPARE(readingsOf(store).size(), storedRows(store).size());
}

QTEST_GUILESS_MAIN(tst_GatewayName)
#include "tst_gatewayname.moc"
