#include "monitor/Publisher.h"
#include "operations/ReadingJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <utility>

namespace monitor {

namespace {

QString readingsText(qint64 count) {
    return count == 1 ? QStringLiteral("1 stored reading")
                      : QStringLiteral("%1 stored readings").arg(count);
}

} // namespace

QByteArray statePayload(const StoredReading &r) {
    if (!r.record)
        return {};
    ReadingFields fields;
    fields.timeMs = r.timeMs;
    fields.seq = r.seq; // the sensor is in the topic
    fields.address = r.address;
    fields.record = r.record;
    fields.clockSuspect = r.clockSuspect;
    return readingJson(fields);
}

Publisher::Publisher(store::Outbox &store, mqtt::Session &session, PublisherSettings settings,
                     std::function<void(const QString &)> log)
    : m_store(store), m_session(session), m_settings(std::move(settings)), m_log(std::move(log)) {
    m_clock.start();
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

QByteArray Publisher::statusTopic() const {
    return (m_settings.prefix + QStringLiteral("/status")).toUtf8();
}

QByteArray Publisher::availabilityTopic(const QString &sensor) const {
    return (m_settings.prefix + QLatin1Char('/') + sensor + QStringLiteral("/availability"))
        .toUtf8();
}

QByteArray Publisher::stateTopic(const QString &sensor) const {
    return (m_settings.prefix + QLatin1Char('/') + sensor + QStringLiteral("/state")).toUtf8();
}

QByteArray Publisher::discoveryTopic(const QString &sensor, const QString &kind) const {
    return QStringLiteral("homeassistant/sensor/%1_%2_%3/config")
        .arg(m_settings.clientId, sensor, kind)
        .toUtf8();
}

QByteArray Publisher::discoveryPayload(const QString &sensor, const QString &kind) const {
    const bool ph = kind == QLatin1String("ph");
    QJsonObject config{
        {QStringLiteral("name"), ph ? QStringLiteral("pH") : QStringLiteral("Temperature")},
        {QStringLiteral("unique_id"),
         QStringLiteral("%1_%2_%3").arg(m_settings.clientId, sensor, kind)},
        {QStringLiteral("state_topic"), QString::fromUtf8(stateTopic(sensor))},
        {QStringLiteral("value_template"), QStringLiteral("{{ value_json.%1 }}").arg(kind)},
        {QStringLiteral("device_class"), kind},
        {QStringLiteral("state_class"), QStringLiteral("measurement")},
        // Shown only while the monitor is connected and the sensor answers.
        {QStringLiteral("availability"),
         QJsonArray{
             QJsonObject{{QStringLiteral("topic"), QString::fromUtf8(statusTopic())}},
             QJsonObject{{QStringLiteral("topic"), QString::fromUtf8(availabilityTopic(sensor))}}}},
        {QStringLiteral("availability_mode"), QStringLiteral("all")},
        {QStringLiteral("device"),
         QJsonObject{{QStringLiteral("identifiers"),
                      QJsonArray{QStringLiteral("%1_%2").arg(m_settings.clientId, sensor)}},
                     {QStringLiteral("name"), sensor},
                     {QStringLiteral("model"), QStringLiteral("QX7305T")}}},
    };
    if (!ph)
        config.insert(QStringLiteral("unit_of_measurement"), QStringLiteral("°C"));
    return QJsonDocument(config).toJson(QJsonDocument::Compact);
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
    publishRetained(availabilityTopic(sensor), m_online.value(sensor, false)
                                                   ? QByteArrayLiteral("online")
                                                   : QByteArrayLiteral("offline"));
}

bool Publisher::publishDiscovery(const QString &sensor) {
    // One the library can never send is logged and passed over: the readings go without it.
    bool sent = true;
    for (const QString &kind : {QStringLiteral("ph"), QStringLiteral("temperature")})
        sent = publishRetained(discoveryTopic(sensor, kind), discoveryPayload(sensor, kind)) !=
                   mqtt::Session::kNotNow &&
               sent;
    return sent;
}

void Publisher::rowStored(const StoredReading &row) {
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

void Publisher::sessionConnected() {
    // Marked before the store is asked for its backlog, so that they do not go again.
    markAcknowledged();
    m_connected = true;
    m_inFlight.clear();
    m_inFlightRows.clear();
    m_retainedInFlight.clear();
    m_pending.clear();
    m_lastReadId = 0;
    m_handedOver = false;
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

    publishRetained(statusTopic(), QByteArrayLiteral("online"));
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
    m_inFlight.clear();
    m_inFlightRows.clear();
    m_retainedInFlight.clear();
    m_pending.clear();
    m_lastReadId = 0;
    m_handedOver = false;
    m_backlogAnnounced = false;
    if (wasConnected)
        m_log(QStringLiteral("disconnected from the MQTT broker at %1: %2")
                  .arg(m_settings.broker, reason));
    else if (reason != m_lastDisconnect)
        m_log(QStringLiteral("cannot connect to the MQTT broker at %1: %2")
                  .arg(m_settings.broker, reason));
    m_lastDisconnect = reason;
}

void Publisher::messageAcknowledged(int messageId) {
    if (m_retainedInFlight.remove(messageId) > 0) {
        pump(); // it took room under the broker's Receive Maximum
        return;
    }
    const auto it = m_inFlight.constFind(messageId);
    if (it == m_inFlight.constEnd())
        return; // one of a connection before
    const qint64 rowId = it.value();
    m_inFlight.erase(it);
    rowAcknowledged(rowId);
    m_acknowledged.push_back(rowId);
    if (static_cast<int>(m_acknowledged.size()) >= m_settings.markBatch)
        markAcknowledged();
    else if (m_acknowledged.size() == 1 && m_markDue)
        m_markDue();
    pump();
}

void Publisher::rowAcknowledged(qint64 rowId) {
    const QString sensor = m_inFlightRows.take(rowId);
    const auto hold = m_holds.find(sensor);
    if (hold == m_holds.end() || hold->held)
        return;
    // Taken after refusals: the wait starts over, and the log says so once.
    if (!hold->reason.isEmpty())
        m_log(QStringLiteral("the MQTT broker at %1 accepts the readings of %2 again")
                  .arg(m_settings.broker, sensor));
    m_holds.erase(hold);
}

void Publisher::messageRefused(int messageId, const QString &reason) {
    if (m_retainedInFlight.contains(messageId)) {
        const QByteArray topic = m_retainedInFlight.take(messageId);
        if (m_retainedRefusal.value(topic) != reason)
            m_log(QStringLiteral("the MQTT broker at %1 refused %2: %3")
                      .arg(m_settings.broker, QString::fromUtf8(topic), reason));
        m_retainedRefusal.insert(topic, reason);
        pump();
        return;
    }
    const auto it = m_inFlight.constFind(messageId);
    if (it == m_inFlight.constEnd())
        return;
    const QString sensor = m_inFlightRows.take(it.value());
    m_inFlight.erase(it);
    // Not published: the row stays as it is in the store and is read again at the retry.
    Hold &hold = m_holds[sensor];
    if (!hold.held) {
        hold.held = true;
        hold.delayMs = hold.delayMs == 0 ? m_settings.firstRetryMs
                                         : std::min(hold.delayMs * 2, m_settings.lastRetryMs);
        hold.untilMs = now() + hold.delayMs;
        if (m_wakeDue)
            m_wakeDue(hold.delayMs);
    }
    if (hold.reason != reason) {
        hold.reason = reason;
        m_log(QStringLiteral("the MQTT broker at %1 refused the readings of %2 on %3: %4; they "
                             "stay in the store and are tried again, first in %5 s")
                  .arg(m_settings.broker, sensor, QString::fromUtf8(stateTopic(sensor)), reason)
                  .arg(hold.delayMs / 1000.0));
    }
    pump();
}

void Publisher::wake() {
    const qint64 t = now();
    bool released = false;
    qint64 nextMs = -1;
    for (Hold &hold : m_holds) {
        if (!hold.held)
            continue;
        if (hold.untilMs <= t) {
            hold.held = false;
            released = true;
        } else if (nextMs < 0 || hold.untilMs - t < nextMs) {
            nextMs = hold.untilMs - t;
        }
    }
    if (nextMs >= 0 && m_wakeDue)
        m_wakeDue(static_cast<int>(nextMs));
    if (released)
        restartRead();
    if (m_connected)
        pump();
}

// The store read again from its first unpublished row: a released sensor's readings were passed
// over meanwhile. The rows still in flight are not sent twice.
void Publisher::restartRead() {
    markAcknowledged();
    m_pending.clear();
    m_lastReadId = 0;
    m_handedOver = false;
}

bool Publisher::anyHeld() const {
    for (const Hold &hold : m_holds)
        if (hold.held)
            return true;
    return false;
}

void Publisher::setAside(const StoredReading &row) {
    const QString reason = m_session.refusal();
    QString failure;
    const bool kept = m_store.setAside(row.id, &failure);
    if (m_setAsideReason.value(row.sensor) != reason) {
        m_setAsideReason.insert(row.sensor, reason);
        m_log(QStringLiteral("the readings of %1 cannot be published (%2): set aside in the "
                             "store, from seq %3 on, and the others go on")
                  .arg(row.sensor, reason)
                  .arg(row.seq));
    }
    if (!kept)
        m_log(QStringLiteral("cannot set a reading aside in the store: %1").arg(failure));
}

// A token bucket: ratePerSecond tokens a second, at most a quarter second's worth saved up.
bool Publisher::paceAllows() {
    if (m_settings.ratePerSecond <= 0)
        return true;
    const double burst = std::max(1.0, m_settings.ratePerSecond / 4.0);
    const qint64 t = now();
    if (!m_paced) {
        m_paced = true;
        m_tokens = burst;
        m_tokensAtMs = t;
    }
    m_tokens = std::min(burst, m_tokens + (t - m_tokensAtMs) * m_settings.ratePerSecond / 1000.0);
    m_tokensAtMs = t;
    if (m_tokens >= 1.0)
        return true;
    if (m_wakeDue)
        m_wakeDue(std::max(
            1, static_cast<int>((1.0 - m_tokens) * 1000.0 / m_settings.ratePerSecond + 0.999)));
    return false;
}

bool Publisher::fillPending() {
    bool ok = false;
    std::vector<StoredReading> rows = m_store.unpublished(m_lastReadId, m_settings.batchRows, &ok);
    if (ok && m_storeFailing) {
        m_storeFailing = false;
        m_log(QStringLiteral("the store's unpublished readings are read again"));
    }
    if (!ok) {
        if (!m_storeFailing)
            m_log(QStringLiteral("cannot read unpublished readings from the store: %1")
                      .arg(m_store.lastError()));
        m_storeFailing = true;
        return false;
    }
    // Short of a full batch: the store's end, after which the loop hands its rows over.
    m_handedOver = static_cast<int>(rows.size()) < m_settings.batchRows;
    if (rows.empty())
        return false;
    m_lastReadId = rows.back().id;
    for (StoredReading &r : rows)
        m_pending.push_back(std::move(r));
    return true;
}

// Every row up to the backlog's end read and acknowledged: on a line that keeps polling, new
// readings are in flight all the time, so waiting for none would never say the backlog is done.
// Never while a sensor's readings are held back after a refusal.
bool Publisher::backlogAcknowledged() const {
    if (m_lastReadId < m_backlogEndId || anyHeld())
        return false;
    for (const StoredReading &row : m_pending)
        if (row.id <= m_backlogEndId)
            return false;
    for (const qint64 rowId : m_inFlight)
        if (rowId <= m_backlogEndId)
            return false;
    return true;
}

void Publisher::pump() {
    bool caughtUp = false;
    while (m_connected) {
        const int room =
            std::min(m_settings.maxInFlight,
                     m_session.receiveMaximum() - static_cast<int>(m_retainedInFlight.size()));
        if (static_cast<int>(m_inFlight.size()) >= room)
            break;
        if (m_pending.empty() && (m_handedOver || !fillPending())) {
            caughtUp = !m_storeFailing; // a failed read is not the store's end
            break;
        }
        const StoredReading &row = m_pending.front();
        if (m_inFlightRows.contains(row.id) || m_holds.value(row.sensor).held) {
            m_pending.pop_front(); // on its way already, or read again at the sensor's retry
            continue;
        }
        if (!m_hadReading.value(row.sensor, false)) {
            // The sensor's first reading: its entities appear with a value to show.
            if (m_settings.homeAssistant && !publishDiscovery(row.sensor))
                break;
            m_hadReading.insert(row.sensor, true);
        }
        if (!paceAllows())
            break; // the owner wakes the publisher when the next may go
        const int id = m_session.publish(stateTopic(row.sensor), statePayload(row), false);
        if (id == mqtt::Session::kNever) {
            setAside(row);
            m_pending.pop_front();
            continue;
        }
        if (id < 0)
            break; // tried again at the next acknowledgement, new rows or connect
        m_tokens -= 1.0;
        m_inFlight.insert(id, row.id);
        m_inFlightRows.insert(row.id, row.sensor);
        m_pending.pop_front();
    }
    if ((caughtUp && m_inFlight.isEmpty() && !anyHeld()) ||
        (m_backlogAnnounced && backlogAcknowledged())) {
        if (m_backlogAnnounced) {
            m_backlogAnnounced = false;
            markAcknowledged(); // the store says so too
            m_log(m_prunedInEpisode > 0
                      ? QStringLiteral("backlog drained; %1 unpublished readings were pruned "
                                       "while it lasted")
                            .arg(m_prunedInEpisode)
                      : QStringLiteral("backlog drained"));
        } else if (m_prunedInEpisode > 0) {
            m_log(QStringLiteral("publishing caught up; %1 unpublished readings were pruned")
                      .arg(m_prunedInEpisode));
        }
        m_prunedInEpisode = 0;
    }
}

} // namespace monitor
