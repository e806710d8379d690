// scan through a Modbus TCP gateway that answers an absent address only after its own serial
// timeout and holds the next request behind it (the virtual gateway with --absent-delay): every
// sensor behind it is found, and the config written names them all.
#include "tests/cli/CliHarness.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

class tst_GatewayScan : public QObject {
    Q_OBJECT
private slots:
    void findsSensorsBehindASlowGateway_data();
    void findsSensorsBehindASlowGateway();
};

void tst_GatewayScan::findsSensorsBehindASlowGateway_data() {
    QTest::addColumn<QStringList>("global"); // before the command
    QTest::addColumn<QStringList>("own");    // after it
    QTest::newRow("scan's default") << QStringList{} << QStringList{};
    QTest::newRow("--timeout shorter than the gateway's")
        << QStringList{} << QStringList{"--timeout", "300"};
    QTest::newRow("global --timeout shorter than the gateway's")
        << QStringList{"--timeout", "300"} << QStringList{};
}

void tst_GatewayScan::findsSensorsBehindASlowGateway() {
    QFETCH(QStringList, global);
    QFETCH(QStringList, own);
    QTemporaryDir dir;
    SimulatorProcess sim;
    // 2 and 4 are absent: each holds the gateway for 800 ms, and 3 waits behind 2.
    QVERIFY2(sim.start({"--tcp", "0", "--address", "1,3", "--absent-delay", "800"}),
             qPrintable(sim.errorString()));
    const QString config = dir.filePath("line.toml");
    const CliRun run = runCliProgram(global + QStringList{"scan"} + own +
                                     QStringList{"--ports", sim.device(), "--addresses", "1-4",
                                                 "--json", "--write-config", config});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QList<int> found;
    for (const QJsonValue &f :
         QJsonDocument::fromJson(run.out.toUtf8()).object().value("found").toArray())
        found << f.toObject().value("address").toInt();
    QCOMPARE(found, (QList<int>{1, 3}));
    QFile written(config);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(written.readAll());
    QVERIFY2(text.contains("address = 1") && text.contains("address = 3"), qPrintable(text));
}

QTEST_GUILESS_MAIN(tst_GatewayScan)
#include "tst_gatewayscan.moc"
