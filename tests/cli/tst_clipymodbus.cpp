// qx7305t-cli read against a second, independent Modbus slave (pymodbus), so that the frames and
// decodings are not only checked against our own virtual sensor.
#include "tests/cli/CliHarness.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

class tst_CliPymodbus : public QObject {
    Q_OBJECT
private slots:
    void readFromAnIndependentSlave();
};

void tst_CliPymodbus::readFromAnIndependentSlave() {
    QProcess probe;
    probe.start(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral("-c"), QStringLiteral("import pymodbus.server")});
    if (!probe.waitForFinished(20000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        QSKIP("needs Debian's python3-pymodbus and python3-serial-asyncio (scripts/deps)");

    QTemporaryDir dir;
    const QString link = dir.filePath("slave");
    QProcess slave;
    slave.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(QX_PYMODBUS_SLAVE), link});
    QVERIFY(slave.waitForStarted(10000));
    QByteArray out;
    QVERIFY2(waitUntil([&] { out += slave.readAllStandardOutput(); return out.contains("ready"); }, 20000),
             slave.readAllStandardError().constData());

    // Station 17: pH 6.86, raw -120, -3.50 degrees, coefficient 0.98.
    const CliRun json = runCliProgram({"--port", link, "--address", "17", "read", "--json"});
    QCOMPARE(json.exitCode, 0);
    const QJsonObject o = QJsonDocument::fromJson(json.out.toUtf8()).object();
    QCOMPARE(o.value("ph").toDouble(), 6.86);
    QCOMPARE(o.value("raw").toInt(), -120);
    QCOMPARE(o.value("temperature").toDouble(), -3.5);
    QCOMPARE(o.value("coefficient").toDouble(), 0.98);
    const CliRun text = runCliProgram({"--port", link, "--address", "17", "read"});
    QCOMPARE(text.out, QStringLiteral("pH:          6.86\nraw:         -120\n"
                                      "temperature: -3.50 °C\ncoefficient: 0.980\n"));

    // Station 18 holds only registers 0-3: its exception reply is reported, not retried.
    const CliRun exception = runCliProgram({"--port", link, "--address", "18", "read"});
    QCOMPARE(exception.exitCode, 1);
    QVERIFY2(exception.err.contains(QLatin1String("exception 2 (illegal data address)")), qPrintable(exception.err));
    // No station 1 on this bus.
    QCOMPARE(runCliProgram({"--port", link, "--timeout", "200", "read"}).exitCode, 1);

    slave.kill();
    slave.waitForFinished(5000);
}

QTEST_GUILESS_MAIN(tst_CliPymodbus)
#include "tst_clipymodbus.moc"
