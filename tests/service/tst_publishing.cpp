// The running monitor's publishing over a fake broker session, across its two threads: the
// hand-over of the polling thread's readings, and the stop sequence with the broker away, with
// readings in flight, and after a reconnect in the middle of a backlog.
#include "service/MonitorPublishing.h"
#include "service/ReadingHandOver.h"
#include "tests/publish/FakeSession.h"

#include "store/ReadingStore.h"
#include "store/StoreKeeper.h"
#include "tests/support/StoreRows.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <thread>

using store::ReadingStore;
using store::StoredReading;
using store::StoreKeeper;

namespace {

const SensorRecord kRecord{742, 742, 2500, 100};

// The fake session as the service's broker session. The test keeps its own handle on the fake,
// which outlives the publishing; the listener's calls must come in the publishing's thread, so
// the test's broker events go there through inPublishing().
class FakeBroker : public service::BrokerSession {
public:
    explicit FakeBroker(std::shared_ptr<FakeSession> fake, std::atomic<QObject *> *anchor,
                        std::atomic<bool> *stopped)
        : m_fake(std::move(fake)), m_anchorOut(anchor), m_stopped(stopped) {}
    ~FakeBroker() override { *m_anchorOut = nullptr; }
    mqtt::Session &session() override { return *m_fake; }
    void start() override {
        m_anchor = std::make_unique<QObject>(); // made here: it lives in the publishing's thread
        *m_anchorOut = m_anchor.get();
    }
    void stop() override {
        *m_stopped = true;
        if (m_fake->isConnected())
            m_fake->drop(QStringLiteral("the monitor is stopping"));
    }

private:
    std::shared_ptr<FakeSession> m_fake;
    std::unique_ptr<QObject> m_anchor;
    std::atomic<QObject *> *m_anchorOut;
    std::atomic<bool> *m_stopped;
};

bool waitFor(const std::function<bool()> &done, int ms = 10000) {
    const QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(5);
    }
    return true;
}

// One tank's store, its publishing and the fake broker behind it; the test plays the polling
// thread.
struct Rig {
    QTemporaryDir dir;
    config::MonitorConfig config;
    std::unique_ptr<ReadingStore> store; // the polling thread's connection
    std::shared_ptr<FakeSession> fake = std::make_shared<FakeSession>();
    std::atomic<QObject *> anchor{nullptr};
    std::atomic<bool> sessionStopped{false};
    std::mutex logMutex;
    std::vector<QString> log;
    std::unique_ptr<service::MonitorPublishing> publishing; // goes first

    Rig() {
        config.store.path = dir.filePath(QStringLiteral("line1.sqlite"));
        config.sensors = {{QStringLiteral("tank-a"), 1, 1000}};
        config::MqttConfig m;
        m.host = QStringLiteral("broker.test");
        m.topicPrefix = QStringLiteral("plant/line1");
        m.clientId = QStringLiteral("box7-line1");
        config.mqtt = m;
        QString error;
        store = ReadingStore::open(config.store.path, ReadingStore::Mode::ReadWrite, &error);
        if (!store)
            qWarning("%s", qPrintable(error));
    }

    // Rows stored before the publishing starts: a backlog.
    bool storeRows(int count) {
        for (int i = 0; i < count; ++i)
            if (!appendRow(*store, 1000 + i, QStringLiteral("tank-a"), 1, kRecord, {}))
                return false;
        return true;
    }

    bool start() {
        publishing = std::make_unique<service::MonitorPublishing>(
            config, [this] { return std::make_unique<FakeBroker>(fake, &anchor, &sessionStopped); },
            [this](const QString &line) {
                const std::lock_guard<std::mutex> lock(logMutex);
                log.push_back(line);
            });
        QString error;
        if (!publishing->start(&error)) {
            qWarning("%s", qPrintable(error));
            return false;
        }
        return waitFor([this] { return anchor.load() != nullptr; });
    }

    // As the polling loop does: the row is committed, then handed to the publishing.
    bool poll() {
        const store::Appended stored = appendRow(*store, QDateTime::currentMSecsSinceEpoch(),
                                                 QStringLiteral("tank-a"), 1, kRecord, {});
        if (!stored)
            return false;
        StoredReading row;
        row.id = stored.row->id;
        row.timeMs = 0;
        row.sensor = QStringLiteral("tank-a");
        row.address = 1;
        row.seq = stored.row->seq;
        row.record = kRecord;
        publishing->readingStored(row);
        return true;
    }

    // f runs in the publishing's thread, as the broker's events do.
    template <typename F> void inPublishing(F f) {
        QMetaObject::invokeMethod(anchor.load(), f, Qt::BlockingQueuedConnection);
    }
    // Waits (with a deadline) until what the fake holds satisfies done, read in its thread.
    bool waitForFake(const std::function<bool(const FakeSession &)> &done) {
        return waitFor([&] {
            bool yes = false;
            inPublishing([&] { yes = done(*fake); });
            return yes;
        });
    }

    // The publishing's stop, with a deadline: false when it never returned.
    bool stop() {
        auto stopped = std::async(std::launch::async, [this] { publishing->stop(); });
        return stopped.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    }

    std::vector<qint64> unpublishedSeqs() const {
        std::vector<qint64> seqs;
        for (const StoredReading &r : store->outbox().unpublished(0, 100000))
            seqs.push_back(r.seq);
        return seqs;
    }
};

bool isState(const SentMessage &m) {
    return m.topic == "plant/line1/tank-a/state";
}

qint64 seqOf(const SentMessage &m) {
    return QJsonDocument::fromJson(m.payload).object().value(QStringLiteral("seq")).toInteger();
}

int statesSent(const FakeSession &f) {
    return static_cast<int>(std::count_if(f.sent.begin(), f.sent.end(), isState));
}

std::vector<qint64> seqs(int from, int to) {
    std::vector<qint64> out(static_cast<size_t>(to - from + 1));
    std::iota(out.begin(), out.end(), from);
    return out;
}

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

        // A store made anew: the old store's readings still gathered are dropped (they have no
        // row to mark in the new one), and the take says so before the new store's readings.
        QVERIFY(!handOver.renew()); // the wake-up for 7 is on its way
        QVERIFY(!handOver.add(row(8)));
        taken = handOver.take();
        QVERIFY(taken.renewed);
        QCOMPARE(ids(taken), (std::vector<qint64>{8}));
        QVERIFY(handOver.take().empty());
        QVERIFY(handOver.renew()); // after a quiet spell it asks for a wake-up itself
        QVERIFY(handOver.take().renewed);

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

    // A stop with the broker away ends without waiting for it: nothing was sent, so nothing is
    // marked, and the readings stay for the next run.
    void stopWhileBrokerAway() {
        Rig rig;
        QVERIFY(rig.store);
        QVERIFY(rig.storeRows(3));
        QVERIFY(rig.start());
        for (int i = 0; i < 4; ++i)
            QVERIFY(rig.poll());
        QVERIFY(rig.stop());
        QVERIFY(rig.sessionStopped);
        QVERIFY(rig.fake->sent.empty());
        QCOMPARE(rig.unpublishedSeqs(), seqs(1, 7));
    }

    // A stop with readings in flight: the last ones handed over still go, those the broker
    // acknowledged are marked published (also one acknowledged while the stop waits), the
    // rest stay unpublished; "offline" is the retained status before the disconnect.
    void stopWithReadingsInFlight() {
        Rig rig;
        QVERIFY(rig.store);
        QVERIFY(rig.start());
        rig.inPublishing([&] { rig.fake->connect(); });
        for (int i = 0; i < 5; ++i)
            QVERIFY(rig.poll());
        QVERIFY(rig.waitForFake([](const FakeSession &f) { return statesSent(f) == 5; }));
        std::map<qint64, int> idOfSeq;
        rig.inPublishing([&] {
            for (const SentMessage &m : rig.fake->sent)
                if (isState(m))
                    idOfSeq[seqOf(m)] = m.id;
            for (qint64 seq = 1; seq <= 3; ++seq)
                rig.fake->acknowledge(idOfSeq[seq]);
        });
        // Seq 4 is acknowledged soon, in the publishing's thread: while the stop waits for the
        // readings in flight (it waits up to a second, as seq 5 never is).
        const int id4 = idOfSeq[4];
        rig.inPublishing([&rig, id4] {
            QTimer::singleShot(100, rig.anchor.load(), [&rig, id4] { rig.fake->acknowledge(id4); });
        });
        QVERIFY(rig.stop());

        QCOMPARE(rig.unpublishedSeqs(), std::vector<qint64>{5});
        QVERIFY(rig.sessionStopped);
        QVERIFY(!rig.fake->sent.empty());
        const SentMessage &last = rig.fake->sent.back();
        QCOMPARE(last.topic, QByteArray("plant/line1/status"));
        QCOMPARE(last.payload, QByteArray("offline"));
        QVERIFY(last.retain);
    }

    // The store removed under the running monitor: its keeper makes a new one and the
    // publishing's connection follows it, the polling thread never waiting for it. The new
    // store's readings reach the broker once each and are marked published in it.
    void storeRenewedUnderThePublishing() {
        Rig rig;
        QVERIFY(rig.store);
        QStringList kept;
        store::KeeperSettings settings;
        settings.path = rig.config.store.path;
        settings.sensors = {QStringLiteral("tank-a")};
        store::StoreKeeper keeper(
            settings, [&](const QString &line) { kept << line; },
            [] { return QDateTime::currentMSecsSinceEpoch(); });
        keeper.use(*rig.store);
        QVERIFY(rig.start());
        keeper.setObserver(rig.publishing.get());
        keeper.start(0);
        // As the polling loop keeps a poll's reading and hands it over.
        const auto poll = [&] {
            const store::Appended a = keeper.append(store::StoredReading::polled(
                QDateTime::currentMSecsSinceEpoch(), QStringLiteral("tank-a"), 1, kRecord));
            if (a)
                rig.publishing->readingStored(*a.row);
            return bool(a);
        };
        rig.inPublishing([&] { rig.fake->connect(); });
        for (int i = 0; i < 3; ++i)
            QVERIFY(poll());
        QVERIFY(rig.waitForFake([](const FakeSession &f) { return statesSent(f) == 3; }));
        rig.inPublishing([&] { rig.fake->acknowledgeAll(); });
        QVERIFY(waitFor([&] { return rig.store->outbox().unpublishedCount() == 0; }));

        QVERIFY(QFile::remove(rig.config.store.path));
        keeper.tend(StoreKeeper::kSyncEveryMs); // the once-a-second look finds it gone
        QVERIFY2(kept.filter(QStringLiteral("made anew")).size() == 1, qPrintable(kept.join('\n')));
        for (int i = 0; i < 3; ++i)
            QVERIFY(poll());
        QVERIFY(rig.waitForFake([](const FakeSession &f) { return statesSent(f) == 6; }));
        QVERIFY(waitFor([&] {
            rig.inPublishing([&] { rig.fake->acknowledgeAll(); });
            return rig.store->outbox().unpublishedCount() == 0;
        }));
        QVERIFY(rig.stop());

        std::vector<qint64> sent;
        for (const SentMessage &m : rig.fake->sent)
            if (isState(m))
                sent.push_back(seqOf(m));
        QCOMPARE(sent, seqs(1, 6));
        QCOMPARE(rig.store->rows().size(), std::size_t(3)); // the new store's
        for (const StoredReading &r : rig.store->rows())
            QVERIFY(r.published);
    }

    // A reconnect in the middle of a backlog, with the loop's readings coming meanwhile: every
    // reading reaches the broker and is marked, and none the broker acknowledged is sent again.
    void reconnectDuringBacklog() {
        Rig rig;
        QVERIFY(rig.store);
        constexpr int kBacklog = 300;
        QVERIFY(rig.storeRows(kBacklog));
        QVERIFY(rig.start());
        rig.inPublishing([&] { rig.fake->connect(); });
        QVERIFY(rig.waitForFake([](const FakeSession &f) { return statesSent(f) >= 20; }));
        rig.inPublishing([&] { rig.fake->acknowledgeAll(15); });
        for (int i = 0; i < 10; ++i)
            QVERIFY(rig.poll());
        rig.inPublishing([&] { rig.fake->drop(); });
        for (int i = 0; i < 10; ++i)
            QVERIFY(rig.poll());
        rig.inPublishing([&] { rig.fake->connect(); });
        for (int i = 0; i < 10; ++i)
            QVERIFY(rig.poll());
        constexpr int kAll = kBacklog + 30;
        QVERIFY(waitFor([&] {
            rig.inPublishing([&] { rig.fake->acknowledgeAll(); });
            return rig.store->outbox().unpublishedCount() == 0;
        }));
        QVERIFY(rig.stop());

        std::map<int, qint64> seqOfId;
        std::map<qint64, int> acknowledgedTimes;
        for (const SentMessage &m : rig.fake->sent)
            if (isState(m))
                seqOfId[m.id] = seqOf(m);
        for (const int id : rig.fake->acknowledged)
            if (seqOfId.count(id))
                ++acknowledgedTimes[seqOfId[id]];
        QCOMPARE(static_cast<int>(acknowledgedTimes.size()), kAll);
        QCOMPARE(acknowledgedTimes.begin()->first, qint64(1));
        QCOMPARE(acknowledgedTimes.rbegin()->first, qint64(kAll));
        for (const auto &[seq, times] : acknowledgedTimes)
            QVERIFY2(
                times == 1,
                qPrintable(QStringLiteral("seq %1 acknowledged %2 times").arg(seq).arg(times)));
        QVERIFY(rig.unpublishedSeqs().empty());
    }
};

QTEST_GUILESS_MAIN(TstPublishing)
#include "tst_publishing.moc"
