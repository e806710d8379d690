// The running monitor's hand-over of the polling thread's readings to the publishing thread.
#include "service/ReadingHandOver.h"

#include <QSemaphore>
#include <QTest>
#include <numeric>
#include <thread>

using monitor::StoredReading;

namespace {

const SensorRecord kRecord{742, 742, 2500, 100};

} // namespace

class TstPublishing : public QObject {
    Q_OBJECT

private slots:
    // The loop's readings on their way to the publisher's thread: the first after a quiet spell
    // asks for a wake-up, those that follow while the publisher gathers do not; a take hands
    // them over in order, and one that finds none ends the gathering. Past the limit they are
    // let go and the take says so, so that the publisher reads the store instead.
    void handOverGathersReadings() {
        const auto row = [](qint64 id) {
            StoredReading r;
            r.id = id;
            r.record = kRecord;
            return r;
        };
        const auto ids = [](const service::ReadingHandOver::Taken &taken) {
            std::vector<qint64> out;
            for (const StoredReading &r : taken.rows)
                out.push_back(r.id);
            return out;
        };
        service::ReadingHandOver handOver(3);
        QVERIFY(handOver.add(row(1)));
        QVERIFY(!handOver.add(row(2)));
        auto taken = handOver.take();
        QCOMPARE(ids(taken), (std::vector<qint64>{1, 2}));
        QVERIFY(!taken.lost);
        for (const qint64 id : {3, 4, 5, 6}) // the publisher's timer runs: no wake-up
            QVERIFY(!handOver.add(row(id)));
        taken = handOver.take();
        QCOMPARE(ids(taken), (std::vector<qint64>{3, 4, 5}));
        QVERIFY(taken.lost);
        QVERIFY(handOver.take().empty());
        QVERIFY(handOver.add(row(7)));

        // The polling thread adding while the publisher's takes: every wake-up asked for is
        // one gathering, which ends at a take that finds none; no reading waits without a
        // wake-up to come, and they all arrive once, in order.
        constexpr int kRows = 20000;
        service::ReadingHandOver threaded(kRows);
        QSemaphore wakes;
        std::thread loop([&] {
            for (int id = 1; id <= kRows; ++id)
                if (threaded.add(row(id)))
                    wakes.release();
        });
        std::vector<qint64> arrived;
        bool stalled = false;
        while (static_cast<int>(arrived.size()) < kRows && !stalled) {
            stalled = !wakes.tryAcquire(1, 5000);
            for (bool more = !stalled; more;) {
                const service::ReadingHandOver::Taken t = threaded.take();
                const std::vector<qint64> got = ids(t);
                arrived.insert(arrived.end(), got.begin(), got.end());
                more = !t.empty();
                std::this_thread::yield(); // the publisher's timer
            }
        }
        loop.join();
        QVERIFY(!stalled);
        std::vector<qint64> expected(kRows);
        std::iota(expected.begin(), expected.end(), 1);
        QCOMPARE(arrived, expected);
    }
};

QTEST_GUILESS_MAIN(TstPublishing)
#include "tst_publishing.moc"
