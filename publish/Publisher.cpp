#include "publish/Publisher.h"
#include "publish/Payloads.h"

#include <QEventLoop>
#include <QTimer>
#include <utility>

namespace publish {

namespace {

QString readingsText(qint64 count) {
    return count == 1 ? QStringLiteral("1 stored reading")
                      : QStringLiteral("%1 stored readings").arg(count);
}

} // namespace

Publisher::Publisher(store::Outbox &store, mqtt::Session &session,
                     PublisherSettings settings, std::function<void(const QString &)> log)
    : m_store(store), m_session(session), m_settings(std::move(settings)),
      m_topics(m_settings.prefix, m_settings.clientId), m_log(std::move(log)),
      m_markTimer(new QTimer(this)), m_wakeTimer(new QTimer(this)) {
    m_clock.start();
    m_markTimer->setSingleShot(true);
    m_markTimer->setInterval(kMarkEveryMs);
    connect(m_markTimer, &QTimer::timeout, this, [this] { markAcknowledged(); });
    m_markDue = [this] {
        if (!m_markTimer->isActive())
            m_markTimer->start();
    };
    // The pace and a refused sensor's retry: the earliest wait asked for wins.
    m_wakeTimer->setSingleShot(true);
    m_wakeTimer->setTimerType(Qt::PreciseTimer);
    connect(m_wakeTimer, &QTimer::timeout, this, [this] { wake(); });
    m_wakeDue = [this](int ms) {
        if (!m_wakeTimer->isActive() || m_wakeTimer->remainingTime() > ms)
            m_wakeTimer->start(ms);
    };
    m_session.setListener(this);
}

qint64 Publisher::now() const {
    return m_settings.nowMs ? m_settings.nowMs() : m_clock.elapsed();
}

int Publisher::publishRetained(const QByteArray &topic, const QByteArray &payload) {
    const int id = m_session.publish(topic, payload, true);
    if (id > 0) {
        m_retainedInFlight.insert(id, topic);
    } else if (id == mqtt::Session::kNever) {
        const QString reason = m_session.refusal();
        if (m_retainedRefusal.value(topic) != reason)
            m_log(QStringLiteral("cannot publish %1: %2")
                      .arg(QString::fromUtf8(topic.left(200)), reason));
        m_retainedRefusal.insert(topic, reason);
    }
    return id;
}

Publisher::~Publisher() {
    markAcknowledged();
    m_session.setListener(nullptr);
}

void Publisher::setAvailability(const QString &sensor, bool online) {
    if (m_online.value(sensor, false) == online && m_online.contains(sensor))
        return;
    m_online.insert(sensor, online);
    if (m_connected)
        publishAvailability(sensor);
}

void Publisher::publishAvailability(const QString &sensor) {
    // Refused now, it goes again at the next connect with the state of then.
    publishRetained(m_topics.availability(sensor), m_online.value(sensor, false)
                                                       ? mqtt::TopicScheme::online()
                                                       : mqtt::TopicScheme::offline());
}

bool Publisher::publishDiscovery(const QString &sensor) {
    // One the library can never send is logged and passed over: the readings go without it.
    bool sent = true;
    for (const QString &kind : {QStringLiteral("ph"), QStringLiteral("temperature")})
        sent =
            publishRetained(m_topics.discovery(sensor, kind),
                            discoveryPayload(m_topics, sensor, kind)) != mqtt::Session::kNotNow &&
            sent;
    return sent;
}

void Publisher::rowStored(const store::StoredReading &row) {
    if (!m_connected || !row.record)
        return; // read from the store after the next connect
    if (m_handedOver && row.id > m_lastReadId) {
        if (static_cast<int>(m_pending.size()) < m_settings.batchRows) {
            m_pending.push_back(row);
            m_lastReadId = row.id;
        } else {
            // The broker takes them slower than they come: the store keeps them, not memory.
            m_handedOver = false;
        }
    }
    // Otherwise it was read from the store already, or will be.
    pump();
}

void Publisher::newRows() {
    m_handedOver = false;
    if (m_connected)
        pump();
}

void Publisher::markAcknowledged() {
    if (m_acknowledged.empty())
        return;
    QString failure;
    if (m_store.markPublished(m_acknowledged, &failure)) {
        if (m_markFailing)
            m_log(QStringLiteral("the store marks readings published again"));
        m_storeFailing = m_markFailing = false;
    } else if (!m_storeFailing) {
        // The rows go again after the next connect: duplicates, never a loss.
        m_storeFailing = m_markFailing = true;
        m_log(QStringLiteral("cannot mark readings published in the store: %1").arg(failure));
    }
    m_acknowledged.clear();
}

void Publisher::storeRenewed() {
    // The new store's ids go on above the old one's, so m_lastReadId stays; what was read,
    // sent or acknowledged of the old store has no row to mark any more.
    m_pending.clear();
    m_inFlight.clear();
    m_acknowledged.clear();
    m_handedOver = false;
    m_storeFailing = m_markFailing = false;
    if (m_backlogAnnounced) {
        m_backlogAnnounced = false;
        m_log(QStringLiteral("backlog not drained: its readings still unsent were in the store "
                             "that was let go"));
    }
    if (m_connected)
        pump();
}

void Publisher::unpublishedPruned(qint64 count) {
    if (count <= 0)
        return;
    if (m_prunedInEpisode == 0)
        m_log(QStringLiteral("%1 unpublished readings pruned: the store reached its limit before "
                             "the broker took them")
                  .arg(count));
    m_prunedInEpisode += count;
}

void Publisher::signOff(QDeadlineTimer deadline) {
    // A broker that does not answer is not waited for long.
    QEventLoop wait;
    QTimer poll;
    connect(&poll, &QTimer::timeout, &wait, [&] {
        if (inFlight() == 0 || !m_session.isConnected() || deadline.hasExpired())
            wait.quit();
    });
    poll.start(20);
    if (inFlight() > 0 && m_session.isConnected())
        wait.exec();
    m_session.publish(m_topics.status(), mqtt::TopicScheme::offline(), true);
}

void Publisher::forgetSent() {
    m_inFlight.clear();
    m_inFlightRows.clear();
    m_retainedInFlight.clear();
    m_pending.clear();
    m_lastReadId = 0;
    m_handedOver = false;
}

void Publisher::sessionConnected() {
    // Marked before the store is asked for its backlog, so that they do not go again.
    markAcknowledged();
    m_connected = true;
    forgetSent();
    m_lastDisconnect.clear();
    // A new connection tries every sensor again; what was refused is logged again only when the
    // reason changes.
    for (Hold &hold : m_holds)
        hold.held = false;
    if (m_session.refusalsSeen() || m_v311Told) {
        m_log(QStringLiteral("connected to the MQTT broker at %1").arg(m_settings.broker));
    } else {
        m_v311Told = true;
        m_log(QStringLiteral("connected to the MQTT broker at %1 over MQTT 3.1.1 (it does not "
                             "take MQTT 5): a reading it refuses cannot be told from one it "
                             "accepts")
                  .arg(m_settings.broker));
    }

    publishRetained(m_topics.status(), mqtt::TopicScheme::online());
    for (const PublisherSensor &sensor : m_settings.sensors)
        publishAvailability(sensor.name);
    if (m_settings.homeAssistant) {
        for (const PublisherSensor &sensor : m_settings.sensors)
            if (m_hadReading.value(sensor.name, false))
                publishDiscovery(sensor.name);
    }
    const qint64 backlog = m_store.unpublishedCount();
    m_backlogAnnounced = backlog > 0;
    m_backlogEndId = m_store.lastUnpublishedId();
    if (m_backlogAnnounced)
        m_log(QStringLiteral("publishing %1").arg(readingsText(backlog)));
    pump();
}

void Publisher::sessionDisconnected(const QString &reason) {
    const bool wasConnected = m_connected;
    m_connected = false;
    markAcknowledged();
    // Not acknowledged: they stay unpublished in the store and go again after the next connect.
    forgetSent();
    m_backlogAnnounced = false;
    if (wasConnected)
        m_log(QStringLiteral("disconnected from the MQTT broker at %1: %2")
                  .arg(m_settings.broker, reason));
    else if (reason != m_lastDisconnect)
        m_log(QStringLiteral("cannot connect to the MQTT broker at %1: %2")
                  .arg(m_settings.broker, reason));
    m_lastDisconnect = reason;
}

} // namespace publish
