#include "monitor/Publisher.h"
#include "operations/ReadingJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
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

bool ReadingHandOver::add(const StoredReading &row) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (static_cast<int>(m_rows.size()) < m_maxRows)
        m_rows.push_back(row);
    else
        m_lost = true;
    const bool wake = !m_gathering;
    m_gathering = true;
    return wake;
}

ReadingHandOver::Taken ReadingHandOver::take() {
    Taken taken;
    const std::lock_guard<std::mutex> lock(m_mutex);
    taken.rows.swap(m_rows);
    taken.lost = m_lost;
    m_lost = false;
    if (taken.empty())
        m_gathering = false;
    return taken;
}

Publisher::Publisher(ReadingStore &store, mqtt::Session &session, PublisherSettings settings,
                     std::function<void(const QString &)> log)
    : m_store(store), m_session(session), m_settings(std::move(settings)), m_log(std::move(log)) {
    m_session.setListener(this);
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
    m_session.publish(availabilityTopic(sensor),
                      m_online.value(sensor, false) ? QByteArrayLiteral("online")
                                                    : QByteArrayLiteral("offline"),
                      true);
}

bool Publisher::publishDiscovery(const QString &sensor) {
    bool sent = true;
    for (const QString &kind : {QStringLiteral("ph"), QStringLiteral("temperature")})
        sent = m_session.publish(discoveryTopic(sensor, kind), discoveryPayload(sensor, kind),
                                 true) > 0 &&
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
    m_pending.clear();
    m_lastReadId = 0;
    m_handedOver = false;
    m_lastDisconnect.clear();
    m_log(QStringLiteral("connected to the MQTT broker at %1").arg(m_settings.broker));

    m_session.publish(statusTopic(), QByteArrayLiteral("online"), true);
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
    const auto it = m_inFlight.constFind(messageId);
    if (it == m_inFlight.constEnd())
        return; // a retained message's, or one of a connection before
    m_acknowledged.push_back(it.value());
    m_inFlight.erase(it);
    if (static_cast<int>(m_acknowledged.size()) >= m_settings.markBatch)
        markAcknowledged();
    else if (m_acknowledged.size() == 1 && m_markDue)
        m_markDue();
    pump();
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
bool Publisher::backlogAcknowledged() const {
    if (m_lastReadId < m_backlogEndId)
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
    while (m_connected && static_cast<int>(m_inFlight.size()) < m_settings.maxInFlight) {
        if (m_pending.empty() && (m_handedOver || !fillPending())) {
            caughtUp = !m_storeFailing; // a failed read is not the store's end
            break;
        }
        const StoredReading &row = m_pending.front();
        if (!m_hadReading.value(row.sensor, false)) {
            // The sensor's first reading: its entities appear with a value to show.
            if (m_settings.homeAssistant && !publishDiscovery(row.sensor))
                break;
            m_hadReading.insert(row.sensor, true);
        }
        const int id = m_session.publish(stateTopic(row.sensor), statePayload(row), false);
        if (id < 0)
            break; // tried again at the next acknowledgement, new rows or connect
        m_inFlight.insert(id, row.id);
        m_pending.pop_front();
    }
    if ((caughtUp && m_inFlight.isEmpty()) || (m_backlogAnnounced && backlogAcknowledged())) {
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
