// qx7305t-cli read and monitor against a second, independent Modbus slave (pymodbus), so that the
// frames and decodings are not only checked against our own virtual sensor.
#include "tests/cli/MonitorFixture.h"
#include "tests/support/RequirePeer.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

// The slots run in declaration order: initTestCase starts one pymodbus slave, both test functions
// then talk to it through m_link, and cleanupTestCase ends it.
class tst_CliPymodbus : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void readFromAnIndependentSlave();
    void monitorPollsTwoStationsOfIt();
    void cleanupTestCase();

private:
    // Holds the slave's link and the monitor's config and SQLite store; QTemporaryDir removes it
    // when the test object is destroyed.
    QTemporaryDir m_dir;
    QString m_link;
    // One slave process for the whole test case; it serves stations 17, 18 and 19 on the same
    // link.
    QProcess m_slave;
};

void tst_CliPymodbus::initTestCase() {
    // Checks that python3 can import pymodbus.server before anything is started. A probe that does
    // not finish within 20 s, crashes or exits non-zero (as an ImportError does) fails the
    // condition.
    QProcess probe;
    probe.start(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral("-c"), QStringLiteral("import pymodbus.server")});
    QX_REQUIRE_PEER(probe.waitForFinished(20000) && probe.exitStatus() == QProcess::NormalExit &&
                        probe.exitCode() == 0,
                    "needs Debian's python3-pymodbus and python3-serial-asyncio (scripts/deps)");

    m_link = m_dir.filePath("slave");
    // The slave script gets the link path as its only argument, and the CLI and the monitor open
    // that path as their port.
    m_slave.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(QX_PYMODBUS_SLAVE), m_link});
    QVERIFY(m_slave.waitForStarted(10000));
    QByteArray out;
    // readAllStandardOutput drains what it returns, so each poll's output is appended to out.
    // Without that, a "ready" split across two reads would never be seen; on timeout the slave's
    // stderr is the failure message.
    QVERIFY2(waitUntil(
                 [&] {
                     out += m_slave.readAllStandardOutput();
                     return out.contains("ready");
                 },
                 20000),
             m_slave.readAllStandardError().constData());
}

void tst_CliPymodbus::cleanupTestCase() {
    // Kills the slave only if it still runs, then waits so the process is reaped before the test
    // binary exits.
    if (m_slave.state() != QProcess::NotRunning) {
        m_slave.kill();
        m_slave.waitForFinished(5000);
    }
}

void tst_CliPymodbus::readFromAnIndependentSlave() {
    const QString &link = m_link;
    // Station 17: pH 6.86, raw -120, -3.50 degrees, coefficient 0.98.
    const CliRun json = runCliProgram({"--port", link, "--address", "17", "read", "--json"});
    QCOMPARE(json.exitCode, 0);
    const QJsonObject o = QJsonDocument::fromJson(json.out.toUtf8()).object();
    // QCOMPARE on doubles compares fuzzily, so 6.86 parsed from JSON matches the literal.
    QCOMPARE(o.value("ph").toDouble(), 6.86);
    QCOMPARE(o.value("raw").toInt(), -120);
    QCOMPARE(o.value("temperature").toDouble(), -3.5);
    QCOMPARE(o.value("coefficient").toDouble(), 0.98);
    const CliRun text = runCliProgram({"--port", link, "--address", "17", "read"});
    // Text output shows the temperature with two decimals and the coefficient with three, so 0.98
    // prints as 0.980.
    QCOMPARE(text.out, QStringLiteral("pH:          6.86\nraw:         -120\n"
                                      "temperature: -3.50 °C\ncoefficient: 0.980\n"));

    // Station 18 holds only registers 0-3: its exception reply is reported, not retried.
    const CliRun exception = runCliProgram({"--port", link, "--address", "18", "read"});
    // A Modbus exception reply gives exit code 1, the same as the missing station below.
    QCOMPARE(exception.exitCode, 1);
    QVERIFY2(exception.err.contains(QLatin1String("exception 2 (illegal data address)")),
             qPrintable(exception.err));
    // No station 1 on this bus.
    QCOMPARE(runCliProgram({"--port", link, "--timeout", "200", "read"}).exitCode, 1);
}

// The monitor reads stations 17 and 19 through its config, each into rows of its own values; the
// exception of station 18 is kept as that station's error rows.
void tst_CliPymodbus::monitorPollsTwoStationsOfIt() {
    const QString store = m_dir.filePath("slave.sqlite");
    const QString config = m_dir.filePath("slave.toml");
    QVERIFY(writeTextFile(
        config, QStringLiteral("[line]\nport = \"%1\"\ntimeout_ms = 2000\n[store]\npath = \"%2\"\n"
                               "[[sensor]]\nname = \"cold\"\naddress = 17\ninterval_ms = 200\n"
                               "[[sensor]]\nname = \"short\"\naddress = 18\ninterval_ms = 200\n"
                               "[[sensor]]\nname = \"warm\"\naddress = 19\ninterval_ms = 200\n")
                    .arg(m_link, store)
                    .toUtf8()));

    Monitor monitor;
    QVERIFY2(monitor.start(config), qPrintable(monitor.process.errorString()));
    const auto rowsOf = [&](const QString &sensor) { return storedRows(store, sensor); };
    // The wait also ends once the monitor has exited, so a crashed monitor fails on the row checks
    // below instead of waiting the full 30 s.
    const bool polled = waitUntil(
        [&] {
            return monitor.process.state() != QProcess::Running ||
                   (rowsOf("cold").size() >= 3 && rowsOf("short").size() >= 2 &&
                    rowsOf("warm").size() >= 3);
        },
        30000);
    // Stops the monitor before any check, because a failing QVERIFY2 returns at once and would
    // leave it running.
    const bool stopped = monitor.stop(10000);
    QVERIFY2(polled, qPrintable(monitor.log));
    QVERIFY2(stopped, qPrintable(monitor.log));

    // Values are in hundredths: for station 17, 686 is pH 6.86, -350 is -3.50 °C and 98 is 0.98,
    // the same record the read test above decodes.
    struct Expected {
        const char *sensor;
        int address;
        SensorRecord values;
    };
    // Station 19 ("warm") has pH 9.18, raw 973, 41.25 °C and coefficient 1.06.
    for (const Expected &e : {Expected{"cold", 17, {686, -120, -350, 98}},
                              Expected{"warm", 19, {918, 973, 4125, 106}}}) {
        const std::vector<store::StoredReading> rows = rowsOf(e.sensor);
        // This is checked again because polled is also true when the monitor exited early.
        QVERIFY(rows.size() >= 3);
        for (const store::StoredReading &row : rows) {
            QCOMPARE(row.address, e.address);
            // A row without a record is an error row, so its error text is printed.
            QVERIFY2(row.record, qPrintable(row.error));
            QCOMPARE(row.record->phHundredths, e.values.phHundredths);
            QCOMPARE(row.record->raw, e.values.raw);
            QCOMPARE(row.record->temperatureHundredths, e.values.temperatureHundredths);
            QCOMPARE(row.record->coefficientHundredths, e.values.coefficientHundredths);
        }
    }
    // Every row of station 18 must be an error row that carries its exception.
    for (const store::StoredReading &row : rowsOf("short")) {
        QCOMPARE(row.address, 18);
        QVERIFY(!row.record);
        QVERIFY2(row.error.contains(QLatin1String("exception 2")), qPrintable(row.error));
    }
}

QTEST_GUILESS_MAIN(tst_CliPymodbus)
#include "tst_clipymodbus.moc"
