#include "service/MonitorPublishing.h"

#include "publish/Publisher.h"
#include "service/ReadingHandOver.h"
#include "store/ReadingStore.h"

#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <utility>

namespace service {

struct MonitorPublishing::Worker {
    const config::MonitorConfig &config;
    std::function<void(const QString &)> log;
    QThread thread;
    SessionFactory makeSession;
    std::unique_ptr<store::ReadingStore> store;
    // The worker's thread's object that queued calls go to; the hand-over's timer is its child.
    // Made in this thread and moved to the worker's; the session, the publisher (with its own
    // timers) and the hand-over's timer are made and destroyed there (see start() and stop()).
    QObject *context = nullptr;
    std::unique_ptr<BrokerSession> session;
    std::unique_ptr<publish::Publisher> publisher;
    bool started = false;

    // The polling thread's readings on their way to the publisher.
    ReadingHandOver handOver{kMaxHanded};
    // Stores made anew by the keeper, and of those the ones this connection has followed: a
    // damage this connection found in a store already replaced is not news.
    std::atomic<int> renewals{0};
    std::atomic<int> followed{0};
    QTimer *handTimer = nullptr; // the worker's thread's

    Worker(const config::MonitorConfig &c, SessionFactory s, std::function<void(const QString &)> l)
        : config(c), log(std::move(l)), makeSession(std::move(s)) {}

    // In the worker's thread: the session, the publisher over it and the hand-over's timer, then
    // the first connect.
    void setUp();

    // In the worker's thread: the gathered readings to the publisher, after the new store when
    // the keeper made one. True when there were any.
    bool handToPublisher() {
        const ReadingHandOver::Taken taken = handOver.take();
        if (taken.renewed)
            followRenewal();
        for (const store::StoredReading &row : taken.rows)
            publisher->rowStored(row);
        if (taken.lost)
            publisher->newRows();
        return !taken.empty();
    }

    // In the worker's thread: the connection to the store let go without a checkpoint (its files
    // were moved aside or are gone: nothing at the path is touched) and the new store opened.
    void followRenewal() {
        const int renewal = renewals.load();
        store->closeKeepingFiles();
        QString error;
        if (auto fresh = store::ReadingStore::open(config.store.path,
                                                   store::ReadingStore::Mode::ReadWrite, &error))
            store->takeOver(std::move(fresh));
        followed = renewal;
        publisher->storeRenewed();
    }

    // In the worker's thread, at a wake-up or the timer's end: the readings go, and those that
    // come meanwhile are gathered for kHandOverMs; with none, the next one wakes the thread.
    void handAndGather() {
        if (handToPublisher())
            handTimer->start();
    }

    // Runs f in the worker's thread, after what was queued before it.
    template <typename F> void queue(F &&f) {
        if (started)
            QMetaObject::invokeMethod(context, std::forward<F>(f), Qt::QueuedConnection);
    }
};

MonitorPublishing::MonitorPublishing(const config::MonitorConfig &config, SessionFactory session,
                                     std::function<void(const QString &)> log)
    : m_worker(std::make_unique<Worker>(config, std::move(session), std::move(log))) {}

MonitorPublishing::~MonitorPublishing() {
    stop();
}

void MonitorPublishing::Worker::setUp() {
    session = makeSession();
    const config::MqttConfig &m = *config.mqtt;
    publish::PublisherSettings settings;
    settings.broker = config::brokerText(m);
    settings.prefix = m.topicPrefix;
    settings.clientId = m.clientId;
    settings.homeAssistant = m.homeAssistant;
    settings.ratePerSecond = m.backlogRate;
    for (const config::SensorConfig &s : config.sensors)
        settings.sensors.push_back({s.name, s.address});
    publisher = std::make_unique<publish::Publisher>(store->outbox(), session->session(),
                                                     std::move(settings), log);
    handTimer = new QTimer(context);
    handTimer->setSingleShot(true);
    handTimer->setInterval(kHandOverMs);
    QObject::connect(handTimer, &QTimer::timeout, handTimer, [this] { handAndGather(); });
    session->start();
}

bool MonitorPublishing::start(QString *error) {
    Worker &w = *m_worker;
    w.store =
        store::ReadingStore::open(w.config.store.path, store::ReadingStore::Mode::ReadWrite, error);
    if (!w.store)
        return false;
    w.context = new QObject;
    w.context->moveToThread(&w.thread);
    w.thread.setObjectName(QStringLiteral("mqtt"));
    w.thread.start();
    w.started = true;
    w.queue([&w] { w.setUp(); });
    return true;
}

void MonitorPublishing::stop() {
    Worker &w = *m_worker;
    if (!w.started)
        return;
    w.started = false;
    // Counted from here, not from when the thread gets to it.
    const QDeadlineTimer deadline(kDrainMs);
    QMetaObject::invokeMethod(
        w.context,
        [&w, deadline] {
            w.handToPublisher(); // the last readings go too
            w.publisher->signOff(deadline);
            w.session->stop(); // the publisher marks what was acknowledged
            // The publisher lets go of the session, and the session's notifiers and the timers
            // go in the thread they belong to.
            w.publisher.reset();
            w.session.reset();
            delete w.handTimer;
            w.handTimer = nullptr;
        },
        Qt::BlockingQueuedConnection);
    w.thread.quit();
    w.thread.wait();
    delete w.context; // its thread has ended
    w.context = nullptr;
    w.store.reset();
}

void MonitorPublishing::readingStored(const store::StoredReading &row) {
    Worker &w = *m_worker;
    if (w.started && w.handOver.add(row))
        w.queue([&w] { w.handAndGather(); });
}

void MonitorPublishing::availabilityChanged(const QString &sensor, bool online) {
    Worker &w = *m_worker;
    w.queue([&w, sensor, online] {
        w.handToPublisher(); // the readings before the change go before it
        w.publisher->setAvailability(sensor, online);
    });
}

bool MonitorPublishing::storeFoundCorrupt() const {
    const Worker &w = *m_worker;
    return w.started && w.store && w.followed == w.renewals && w.store->corrupt();
}

void MonitorPublishing::storeRenewed() {
    Worker &w = *m_worker;
    ++w.renewals;
    if (w.started && w.handOver.renew())
        w.queue([&w] { w.handAndGather(); });
}

void MonitorPublishing::unpublishedPruned(qint64 count) {
    Worker &w = *m_worker;
    w.queue([&w, count] { w.publisher->unpublishedPruned(count); });
}

} // namespace service
