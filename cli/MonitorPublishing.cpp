#include "cli/MonitorPublishing.h"

#include "monitor/Publisher.h"
#include "monitor/ReadingStore.h"
#include "mqtt/MosquittoSession.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <utility>

namespace cli {

struct MonitorPublishing::Worker {
    const monitor::MonitorConfig &config;
    std::function<void(const QString &)> log;
    QThread thread;
    std::unique_ptr<monitor::ReadingStore> store;
    // Made in this thread, moved to the worker's; destroyed there too (see stop()).
    mqtt::MosquittoSession *session = nullptr;
    std::unique_ptr<monitor::Publisher> publisher;
    bool started = false;

    // The polling thread's readings on their way to the publisher.
    monitor::ReadingHandOver handOver{kMaxHanded};
    QTimer *handTimer = nullptr; // the worker's thread's

    Worker(const monitor::MonitorConfig &c, std::function<void(const QString &)> l)
        : config(c), log(std::move(l)) {}

    // In the worker's thread: the gathered readings to the publisher. True when there were any.
    bool handToPublisher() {
        const monitor::ReadingHandOver::Taken taken = handOver.take();
        for (const monitor::StoredReading &row : taken.rows)
            publisher->rowStored(row);
        if (taken.lost)
            publisher->newRows();
        return !taken.empty();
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
            QMetaObject::invokeMethod(session, std::forward<F>(f), Qt::QueuedConnection);
    }
};

MonitorPublishing::MonitorPublishing(const monitor::MonitorConfig &config, QByteArray password,
                                     std::function<void(const QString &)> log)
    : m_worker(std::make_unique<Worker>(config, std::move(log))) {
    const monitor::MqttConfig &m = *config.mqtt;
    mqtt::MosquittoSettings settings;
    settings.host = m.host;
    settings.port = m.port;
    settings.tls = m.tls;
    settings.clientId = m.clientId;
    settings.username = m.username;
    settings.password = std::move(password);
    settings.caFile = m.caFile;
    settings.certFile = m.certFile;
    settings.keyFile = m.keyFile;
    settings.keepAliveSeconds = m.keepAliveSeconds;
    settings.willTopic = (m.topicPrefix + QStringLiteral("/status")).toUtf8();
    settings.willPayload = QByteArrayLiteral("offline");
    m_worker->session = new mqtt::MosquittoSession(std::move(settings));
}

MonitorPublishing::~MonitorPublishing() {
    stop();
    // Never started: the session is still this thread's.
    delete m_worker->session;
}

bool MonitorPublishing::start(QString *error) {
    Worker &w = *m_worker;
    w.store = monitor::ReadingStore::open(w.config.store.path,
                                          monitor::ReadingStore::Mode::ReadWrite, error);
    if (!w.store)
        return false;
    const monitor::MqttConfig &m = *w.config.mqtt;
    monitor::PublisherSettings settings;
    settings.broker = monitor::brokerText(m);
    settings.prefix = m.topicPrefix;
    settings.clientId = m.clientId;
    settings.homeAssistant = m.homeAssistant;
    settings.ratePerSecond = m.backlogRate;
    for (const monitor::SensorConfig &s : w.config.sensors)
        settings.sensors.push_back({s.name, s.address});
    w.publisher =
        std::make_unique<monitor::Publisher>(*w.store, *w.session, std::move(settings), w.log);
    // A child of the session, so that it moves to the worker's thread and goes with the session.
    auto *markTimer = new QTimer(w.session);
    markTimer->setSingleShot(true);
    markTimer->setInterval(monitor::kMarkEveryMs);
    monitor::Publisher *publisher = w.publisher.get();
    QObject::connect(markTimer, &QTimer::timeout, markTimer,
                     [publisher] { publisher->markAcknowledged(); });
    publisher->setMarkDue([markTimer] {
        if (!markTimer->isActive())
            markTimer->start();
    });
    // The pace and a refused sensor's retry: the earliest wait asked for wins.
    auto *wakeTimer = new QTimer(w.session);
    wakeTimer->setSingleShot(true);
    wakeTimer->setTimerType(Qt::PreciseTimer);
    QObject::connect(wakeTimer, &QTimer::timeout, wakeTimer, [publisher] { publisher->wake(); });
    publisher->setWakeDue([wakeTimer](int ms) {
        if (!wakeTimer->isActive() || wakeTimer->remainingTime() > ms)
            wakeTimer->start(ms);
    });
    w.handTimer = new QTimer(w.session);
    w.handTimer->setSingleShot(true);
    w.handTimer->setInterval(kHandOverMs);
    QObject::connect(w.handTimer, &QTimer::timeout, w.handTimer, [&w] { w.handAndGather(); });
    w.session->moveToThread(&w.thread);
    w.thread.setObjectName(QStringLiteral("mqtt"));
    w.thread.start();
    w.started = true;
    QMetaObject::invokeMethod(w.session, &mqtt::MosquittoSession::start, Qt::QueuedConnection);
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
        w.session,
        [&w, deadline] {
            monitor::Publisher *publisher = w.publisher.get();
            mqtt::MosquittoSession *session = w.session;
            w.handToPublisher(); // the last readings go too
            // The readings in flight get their acknowledgements (and are marked published)
            // while the event loop turns; a broker that does not answer is not waited for long.
            QEventLoop wait;
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, &wait, [&] {
                if (publisher->inFlight() == 0 || !session->isConnected() || deadline.hasExpired())
                    wait.quit();
            });
            poll.start(20);
            if (publisher->inFlight() > 0 && session->isConnected())
                wait.exec();
            // Written before the disconnect on the same socket: the broker keeps it retained and
            // drops the will.
            session->publish(publisher->statusTopic(), QByteArrayLiteral("offline"), true);
            session->stop(); // the publisher marks what was acknowledged
            // The publisher lets go of the session, and the session's notifiers and timers go
            // in the thread they belong to.
            w.publisher.reset();
            delete session;
            w.session = nullptr;
        },
        Qt::BlockingQueuedConnection);
    w.thread.quit();
    w.thread.wait();
    w.store.reset();
}

void MonitorPublishing::readingStored(const monitor::StoredReading &row) {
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
    return w.started && w.store && w.store->corrupt();
}

void MonitorPublishing::renewStore(const std::function<void()> &swap) {
    Worker &w = *m_worker;
    if (!w.started) {
        swap();
        return;
    }
    QMetaObject::invokeMethod(
        w.session,
        [&w, &swap] {
            w.store->closeKeepingFiles();
            swap();
            QString error;
            if (auto fresh = monitor::ReadingStore::open(
                    w.config.store.path, monitor::ReadingStore::Mode::ReadWrite, &error))
                w.store->takeOver(std::move(fresh));
            w.publisher->storeRenewed();
        },
        Qt::BlockingQueuedConnection);
}

void MonitorPublishing::unpublishedPruned(qint64 count) {
    monitor::Publisher *publisher = m_worker->publisher.get();
    m_worker->queue([publisher, count] { publisher->unpublishedPruned(count); });
}

} // namespace cli
