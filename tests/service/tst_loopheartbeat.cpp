// Whether the polling loop runs, as the health check asks it: not before the first beat, while
// beats come, not once they stop for longer than kFreshMs or the loop has ended.
#include "service/LoopHeartbeat.h"

#include <QTest>
#include <atomic>

using service::LoopHeartbeat;

class tst_LoopHeartbeat : public QObject {
    Q_OBJECT
private slots:
    void runningWhileBeaten();
};

void tst_LoopHeartbeat::runningWhileBeaten() {
    std::atomic<qint64> now{50000};
    LoopHeartbeat heartbeat([&] { return now.load(); });
    QVERIFY(!heartbeat.running()); // not started
    heartbeat.beat();
    QVERIFY(heartbeat.running());
    now += LoopHeartbeat::kFreshMs;
    QVERIFY(heartbeat.running());
    now += 1; // hung
    QVERIFY(!heartbeat.running());
    heartbeat.beat(); // going again
    QVERIFY(heartbeat.running());
    heartbeat.ended();
    QVERIFY(!heartbeat.running());
}

QTEST_GUILESS_MAIN(tst_LoopHeartbeat)
#include "tst_loopheartbeat.moc"
