// The monitor against a broker with limits, run as the real program against the virtual sensor
// and Debian's mosquitto on a free loopback port:
// - an access list that denies the monitor's topics: no reading is marked published while the
//   broker refuses them, and once the list allows them every reading arrives;
// - a backlog sent to a broker that hands its subscribers one message at a time, or to a
//   subscriber paused for a few seconds: the broker's stock queue of 1000 messages a client is
//   never overrun, and every reading arrives.
#include "tests/cli/MonitorFixture.h"
#include "tests/support/RequirePeer.h"
#include "tests/support/StoreRows.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <csignal>

class TstMonitorBrokerLimits : public QObject {
    Q_OBJECT
private slots:
    void deniedReadingsWaitForTheAccessList();
    void backlogReachesASlowConsumer_data();
    void backlogReachesASlowConsumer();
};

void TstMonitorBrokerLimits::deniedReadingsWaitForTheAccessList() {
    MonitorLine line;
    QX_REQUIRE_PEER(line.broker.ok(), line.broker.error());
    TestBroker &broker = line.broker;
    // The consumer may read the prefix, nobody may write it.
    const QString acl = broker.dir() + QStringLiteral("/acl");
    QVERIFY(writeTextFile(acl, "topic read plant/line1/#\n"));
    broker.setExtraConfig(QStringLiteral("acl_file %1").arg(acl));
    const QString started = line.start(QStringLiteral("1,2"));
    QVERIFY2(started.isEmpty(), qPrintable(started));
    Consumer consumer;
    QVERIFY(consumer.start(broker));
    const QString configPath =
        line.config(QStringLiteral("timeout_ms = 100\nretries = 0"), QString(),
                    {{QStringLiteral("tank-1"), 1, 200}, {QStringLiteral("tank-2"), 2, 200}});
    QVERIFY(!configPath.isEmpty());

    Monitor monitor;
    QVERIFY(monitor.start(configPath));
    const auto refusedBoth = [&] {
        return monitor.logNow().contains(QStringLiteral("refused the readings of tank-1")) &&
               monitor.log.contains(QStringLiteral("refused the readings of tank-2"));
    };
    QVERIFY2(waitUntil(refusedBoth, 20000), qPrintable(monitor.logNow()));
    QVERIFY(broker.waitForLog("Denied PUBLISH from " + kClientId.toUtf8(), 0));
    // Readings go on being kept, and tried again; none is taken for published.
    QVERIFY(waitUntil([&] { return readingsOf(line.storePath(), {}).size() >= 16; }, 20000));
    QCOMPARE(publishedCount(line.storePath()), 0);
    for (const char *sensor : {"tank-1", "tank-2"}) {
        const QStringList refusals =
            monitor.logNow()
                .split(QLatin1Char('\n'))
                .filter(QStringLiteral("refused the readings of %1").arg(QLatin1String(sensor)));
        QVERIFY2(refusals.size() == 1 && refusals[0].contains(QLatin1String("not authorised")),
                 qPrintable(monitor.log));
    }

    // The access list allows the monitor now; the broker reads it again at SIGHUP.
    QVERIFY(writeTextFile(acl, "topic readwrite plant/line1/#\n"));
    QCOMPARE(::kill(pid_t(broker.processId()), SIGHUP), 0);
    QVERIFY2(waitUntil(
                 [&] {
                     return monitor.logNow().contains(
                                QStringLiteral("accepts the readings of tank-1 again")) &&
                            monitor.log.contains(
                                QStringLiteral("accepts the readings of tank-2 again"));
                 },
                 30000),
             qPrintable(monitor.log));
    monitor.process.terminate();
    QVERIFY2(monitor.exitedCleanly(15000), qPrintable(monitor.log));
    QCOMPARE(unpublished(line.storePath()), 0);
    QString missing;
    waitUntil(
        [&] {
            missing = consumer.missing(line.storePath());
            return missing.isEmpty();
        },
        10000);
    QVERIFY2(missing.isEmpty(), qPrintable(missing));
}

void TstMonitorBrokerLimits::backlogReachesASlowConsumer_data() {
    QTest::addColumn<QString>("brokerLines");
    QTest::addColumn<int>("pauseMs"); // the consumer stopped (SIGSTOP) that long mid-backlog
    QTest::newRow("one message in flight to subscribers")
        << QStringLiteral("max_inflight_messages 1") << 0;
    QTest::newRow("consumer paused 3 s") << QString() << 3000;
}

void TstMonitorBrokerLimits::backlogReachesASlowConsumer() {
    // A backlog of 3000 readings in the store at the start, as after an outage; the broker's
    // queue limits are its stock ones (1000 messages a client).
    QFETCH(QString, brokerLines);
    QFETCH(int, pauseMs);
    MonitorLine line;
    QX_REQUIRE_PEER(line.broker.ok(), line.broker.error());
    TestBroker &broker = line.broker;
    broker.setExtraConfig(brokerLines);
    const QString started = line.start(QStringLiteral("1,2"));
    QVERIFY2(started.isEmpty(), qPrintable(started));
    {
        QString error;
        auto store = store::ReadingStore::open(line.storePath(),
                                               store::ReadingStore::Mode::ReadWrite, &error);
        QVERIFY2(store, qPrintable(error));
        const qint64 start = QDateTime::currentMSecsSinceEpoch() - 3600000;
        for (int i = 0; i < 3000; ++i)
            QVERIFY(appendRow(*store, start + i * 1000,
                              i % 2 ? QStringLiteral("tank-2") : QStringLiteral("tank-1"),
                              i % 2 + 1, SensorRecord{742, 742, 2500, 100}, {}));
    }
    Consumer consumer;
    QVERIFY(consumer.start(broker));
    const QString configPath =
        line.config(QStringLiteral("timeout_ms = 100\nretries = 0"), QString(),
                    {{QStringLiteral("tank-1"), 1, 500}, {QStringLiteral("tank-2"), 2, 500}});
    QVERIFY(!configPath.isEmpty());

    Monitor monitor;
    QVERIFY(monitor.start(configPath));
    QVERIFY2(waitUntil(
                 [&] {
                     const auto m = QRegularExpression(QStringLiteral("publishing (\\d+) stored"))
                                        .match(monitor.logNow());
                     return m.hasMatch() && m.captured(1).toInt() >= 3000;
                 },
                 20000),
             qPrintable(monitor.log));
    if (pauseMs > 0) {
        QVERIFY(waitUntil([&] { return consumer.seqs()["tank-1"].size() >= 100; }, 20000));
        const pid_t pid = pid_t(consumer.process.processId());
        QCOMPARE(::kill(pid, SIGSTOP), 0);
        const auto thaw = qScopeGuard([pid] { ::kill(pid, SIGCONT); });
        QTest::qWait(pauseMs); // the pause itself is what is tested
        QCOMPARE(::kill(pid, SIGCONT), 0);
    }
    QVERIFY2(waitUntil([&] { return monitor.logNow().contains(QStringLiteral("backlog drained")); },
                       60000),
             qPrintable(monitor.log));
    // The readings taken meanwhile follow the backlog; then each row that is marked published
    // must have reached the consumer, and the whole backlog is.
    QVERIFY2(waitUntil([&] { return unpublished(line.storePath()) <= 2; }, 20000),
             qPrintable(monitor.logNow()));
    monitor.process.terminate();
    QVERIFY2(monitor.exitedCleanly(15000), qPrintable(monitor.log));
    QVERIFY(publishedCount(line.storePath()) >= 3000);
    QString missing;
    waitUntil(
        [&] {
            missing = consumer.missing(line.storePath());
            return missing.isEmpty();
        },
        15000);
    QVERIFY2(missing.isEmpty(), qPrintable(missing + QString::fromUtf8(broker.log().right(2000))));
}

QTEST_GUILESS_MAIN(TstMonitorBrokerLimits)
#include "tst_monitorbrokerlimits.moc"
