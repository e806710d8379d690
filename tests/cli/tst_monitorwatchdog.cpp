// qx7305t-cli monitor as systemd starts it, $NOTIFY_SOCKET and $WATCHDOG_USEC set, with the test
// as systemd's end of the socket: READY=1 once it is set up, whether the sensor answers or its
// port is missing; WATCHDOG=1 while the loop polls or waits for the port, never faster than half
// the watchdog's time; STOPPING=1 last at SIGTERM.
#include "tests/cli/MonitorFixture.h"
#include "tests/service/NotifySocket.h"

#include <QElapsedTimer>
#include <QTest>

namespace {

constexpr qint64 kWatchdogMs = 1000;
constexpr qint64 kPetEveryMs = kWatchdogMs / 2;

struct Heard {
    QByteArray message;
    qint64 atMs; // when the test read it: after it was sent, within a few ms
};

} // namespace

class tst_MonitorWatchdog : public QObject {
    Q_OBJECT
private slots:
    void tellsSystemdItIsReadyAliveAndStopping_data();
    void tellsSystemdItIsReadyAliveAndStopping();
};

void tst_MonitorWatchdog::tellsSystemdItIsReadyAliveAndStopping_data() {
    QTest::addColumn<bool>("portThere");
    QTest::addColumn<QString>("logSays");
    QTest::newRow("sensor answering") << true << QStringLiteral("sensor tank (address 1) online");
    QTest::newRow("port missing") << false << QStringLiteral("trying it every second");
}

void tst_MonitorWatchdog::tellsSystemdItIsReadyAliveAndStopping() {
    QFETCH(bool, portThere);
    QFETCH(QString, logSays);
    MonitorLine line;
    QVERIFY(line.dir.isValid());
    if (portThere)
        QVERIFY2(line.startSensor({"--address", "1"}).isEmpty(),
                 qPrintable(line.sim.errorString()));
    const QString config = line.writeConfig(
        QStringLiteral("line1.toml"), QStringLiteral("timeout_ms = 100\nretries = 0"), {},
        {{QStringLiteral("tank"), 1, 200}},
        portThere ? QString() : line.dir.filePath(QStringLiteral("no-such-port")));
    QVERIFY(!config.isEmpty());
    NotifySocket systemd(line.dir.filePath(QStringLiteral("notify")).toLocal8Bit());
    QVERIFY(systemd.isBound());

    Monitor monitor;
    monitor.setEnvironment(QStringLiteral("NOTIFY_SOCKET"), QString::fromLocal8Bit(systemd.name()));
    monitor.setEnvironment(QStringLiteral("WATCHDOG_USEC"), QString::number(kWatchdogMs * 1000));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(monitor.start(config));
    QList<Heard> heard;
    const auto listen = [&] {
        for (const QByteArray &m : systemd.received())
            heard.append({m, clock.elapsed()});
    };
    const auto pets = [&] {
        return std::count_if(heard.cbegin(), heard.cend(),
                             [](const Heard &h) { return h.message == "WATCHDOG=1"; });
    };
    // Four pets: two seconds of the loop at work.
    QVERIFY2(waitUntil(
                 [&] {
                     listen();
                     return pets() >= 4 && monitor.logNow().contains(logSays);
                 },
                 30000),
             qPrintable(monitor.logNow()));
    QVERIFY(monitor.stop());
    listen();

    QVERIFY(heard.size() >= 6);
    QCOMPARE(heard.first().message, QByteArray("READY=1"));
    QCOMPARE(heard.last().message, QByteArray("STOPPING=1"));
    QList<qint64> petTimes;
    for (qsizetype k = 1; k + 1 < heard.size(); ++k) {
        QCOMPARE(heard[k].message, QByteArray("WATCHDOG=1"));
        petTimes << heard[k].atMs;
    }
    // Sent at least kPetEveryMs apart; the test reads them within its 20 ms slices.
    const qint64 span = petTimes.last() - petTimes.first();
    QVERIFY2((petTimes.size() - 1) * kPetEveryMs <= span + 100,
             qPrintable(QStringLiteral("%1 pets over %2 ms").arg(petTimes.size()).arg(span)));
}

QTEST_GUILESS_MAIN(tst_MonitorWatchdog)
#include "tst_monitorwatchdog.moc"
