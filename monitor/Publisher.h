#pragma once
// The readings to an MQTT broker, with the store as the outbox: a row is published at QoS 1 and
// marked published only when the broker acknowledged it, so nothing the store holds is lost to a
// broker that is down, refuses the login, or a monitor that was not running.
// - At every connect: <prefix>/status "online" (retained; the session's last will says
//   "offline"), each sensor's <prefix>/<sensor>/availability (retained) as the monitor knows it,
//   the Home Assistant discovery configs of the sensors that have had a good reading, then the
//   backlog: every unpublished row, in the order stored (each sensor's in seq order).
// - A sensor's availability is "offline" until the owner says otherwise: a sensor not polled yet
//   since the start is not announced as online from an earlier run.
// - Discovery configs (retained) of a sensor go out just before its first reading is published,
//   and again after every reconnect, never for a sensor that gave no reading.
// - At most maxInFlight rows wait for their acknowledgement; more are sent as acknowledgements
//   come. A disconnect forgets those in flight (they stay unpublished) and they go again after
//   the next connect: a consumer drops the duplicates that QoS 1 allows by seq.
// - The backlog is read from the store a batch at a time: a long outage fills the disk, not
//   memory.
// - The log gets one line per change of state: connected, disconnected (with the reason, again
//   only when it changes), "publishing N stored readings" when a connect finds a backlog,
//   "backlog drained" when it is sent, and unpublished rows pruned, once per episode.
// Pure logic over the store and the session; it runs in the thread of both.
#include "monitor/ReadingStore.h"
#include "mqtt/MqttSession.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QtGlobal>
#include <deque>
#include <functional>
#include <vector>

namespace monitor {

struct PublisherSensor {
    QString name;
    int address = 0;
};

struct PublisherSettings {
    QString broker;   // for the log lines: "mqtts://broker.plant.example:8883"
    QString prefix;   // topic prefix: "qx7305t/line1"
    QString clientId; // the session's client id, part of the discovery topics and unique ids
    bool homeAssistant = false;
    std::vector<PublisherSensor> sensors;
    int maxInFlight = 20; // libmosquitto's own default of messages in flight
    int batchRows = 200;  // rows read from the store at a time
};

// One reading as its state message's payload, keys in this order:
// {"time":"2026-12-13T08:00:00.123Z","seq":1234,"address":1,"ph":7.42,"raw":742,
//  "temperature":25.0,"coefficient":1.0}. Values in hundredths are written exactly, with at
// least one decimal. Empty for a row without values.
QByteArray statePayload(const StoredReading &reading);

class Publisher : public mqtt::SessionListener {
public:
    // Sets itself as the session's listener.
    Publisher(ReadingStore &store, mqtt::Session &session, PublisherSettings settings,
              std::function<void(const QString &)> log);
    ~Publisher() override;
    Publisher(const Publisher &) = delete;
    Publisher &operator=(const Publisher &) = delete;

    // The loop's online and offline events; published (retained) when it changes, or at the
    // next connect.
    void setAvailability(const QString &sensor, bool online);
    // The loop stored rows: they are published now when connected.
    void newRows();
    // Pruning dropped this many unpublished rows (PruneCount::unpublished). Logged once per
    // episode, which ends when the backlog is drained.
    void unpublishedPruned(qint64 count);

    void sessionConnected() override;
    void sessionDisconnected(const QString &reason) override;
    void messageAcknowledged(int messageId) override;

    // Rows sent and waiting for their acknowledgement.
    int inFlight() const { return static_cast<int>(m_inFlight.size()); }

    QByteArray statusTopic() const;
    QByteArray availabilityTopic(const QString &sensor) const;
    QByteArray stateTopic(const QString &sensor) const;
    // kind: "ph" or "temperature"
    QByteArray discoveryTopic(const QString &sensor, const QString &kind) const;
    QByteArray discoveryPayload(const QString &sensor, const QString &kind) const;

private:
    void publishAvailability(const QString &sensor);
    bool publishDiscovery(const QString &sensor);
    void pump();
    bool fillPending();
    bool backlogAcknowledged() const;

    ReadingStore &m_store;
    mqtt::Session &m_session;
    PublisherSettings m_settings;
    std::function<void(const QString &)> m_log;

    QHash<QString, bool> m_online;       // per configured sensor: known online
    QHash<QString, bool> m_hadReading;   // per sensor: a reading published since the start
    std::deque<StoredReading> m_pending; // read from the store, not yet sent in this connection
    qint64 m_lastReadId = 0;             // the store's rows up to this id were read this connection
    QHash<int, qint64> m_inFlight;       // message id -> row id
    bool m_connected = false;
    bool m_backlogAnnounced = false;
    // The newest row of the backlog announced at connect: it is drained once every row up to
    // this one was acknowledged, while newer readings may still be on their way.
    qint64 m_backlogEndId = 0;
    QString m_lastDisconnect;    // the reason last logged, empty while connected
    bool m_storeFailing = false; // a read or mark failed; logged once until one works
    qint64 m_prunedInEpisode = 0;
};

} // namespace monitor
