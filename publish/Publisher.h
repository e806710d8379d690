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
// - At most maxInFlight rows wait for their acknowledgement, fewer when the broker's Receive
//   Maximum (less the retained messages waiting) is lower; more are sent as acknowledgements
//   come. With ratePerSecond, the state messages go at that pace at most (a burst of a quarter
//   second's worth), so that a backlog does not overrun the queues of the broker's subscribers.
// - A refusal by the broker (an MQTT 5 PUBACK with a reason code of 0x80 or more) is not an
//   acceptance: the row stays unpublished, the sensor's readings are held back, and they are
//   read from the store and tried again after 2 s, doubling up to 5 min, while the other sensors
//   go on. Logged once per change of reason, and once when the broker accepts them again.
// - A reading the library can never send (a topic longer than MQTT allows, or not valid UTF-8)
//   is logged once per sensor and reason and set aside in the store (published = 2), so that it
//   never blocks the rows after it. A disconnect forgets those in flight (they stay unpublished)
//   and they go again after the next connect: a consumer drops the duplicates that QoS 1 allows by
//   seq.
// - Acknowledged rows are marked published a batch at a time, in one transaction: when its
//   short timer ends (kMarkEveryMs after the first acknowledgement waiting), when markBatch of
//   them wait, when the backlog is drained, at every disconnect and
//   when the publisher goes. A monitor killed outright sends the rows acknowledged in its last
//   kMarkEveryMs (at most markBatch) again after its restart: duplicates a consumer drops by
//   seq, never a loss. A row is never marked before its acknowledgement.
// - The backlog is read from the store a batch at a time: a long outage fills the disk, not
//   memory. Once a read finds the store's end, the rows the loop stores next are handed over
//   as they are (rowStored()) and go without being read back. The store stays the outbox: a
//   handed row is only a copy of one already committed, and while the publisher is behind
//   (disconnected, a backlog, or batchRows handed rows waiting) it lets them go and reads the
//   store again from where it was.
// - The log gets one line per change of state: connected, disconnected (with the reason, again
//   only when it changes), "publishing N stored readings" when a connect finds a backlog,
//   "backlog drained" when it is sent, and unpublished rows pruned, once per episode.
// - At a clean stop it waits a little for the rows in flight, then says <prefix>/status "offline"
//   (retained) before the session disconnects.
// The topics are mqtt/TopicScheme's. It lives in the thread of the store's connection and the
// session, with its own timers (the mark, the pace and a refused sensor's retry), which a test
// may replace by its own clock and calls.
#include "mqtt/MqttSession.h"
#include "mqtt/TopicScheme.h"
#include "store/Outbox.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QtGlobal>
#include <deque>
#include <functional>
#include <vector>

class QTimer;

namespace publish {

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
    int maxInFlight = 20;          // libmosquitto's own default of messages in flight
    int batchRows = 200;           // rows read from the store at a time; the most handed rows kept
    int markBatch = 200;           // acknowledged rows that are marked at once, without the timer
    int ratePerSecond = 0;         // state messages a second at most; 0: unpaced
    int firstRetryMs = 2000;       // a refused sensor's first wait, doubling
    int lastRetryMs = 300000;      // up to this
    std::function<qint64()> nowMs; // a monotonic clock; empty: the system's
};

// How long an acknowledged row waits at most to be marked published (its timer).
constexpr int kMarkEveryMs = 500;

class Publisher : public QObject, public mqtt::SessionListener {
public:
    // Sets itself as the session's listener. Made in the thread it is to run in.
    Publisher(store::Outbox &store, mqtt::Session &session, PublisherSettings settings,
              std::function<void(const QString &)> log);
    ~Publisher() override;
    Publisher(const Publisher &) = delete;
    Publisher &operator=(const Publisher &) = delete;

    // The loop's online and offline events; published (retained) when it changes, or at the
    // next connect.
    void setAvailability(const QString &sensor, bool online);
    // The loop stored this reading (committed, with its id): published now when connected, from
    // this copy when the publisher has caught up with the store, else read from the store in turn.
    void rowStored(const store::StoredReading &row);
    // Rows were stored that were not handed over: they are read from the store.
    void newRows();
    // Marks the acknowledged rows published, in one transaction.
    void markAcknowledged();
    // Called when an acknowledged row starts to wait for its mark: markAcknowledged() is due
    // within kMarkEveryMs. By default the publisher's own single-shot timer; a test's own call
    // replaces it.
    void setMarkDue(std::function<void()> due) { m_markDue = std::move(due); }
    // Called when the publisher waits for time to pass (the pace, a refused sensor's retry):
    // wake() is due after that many milliseconds (a later call may ask for a shorter wait). By
    // default the publisher's own timer, the earliest wait asked for winning; a test's own call
    // replaces it.
    void setWakeDue(std::function<void(int ms)> due) { m_wakeDue = std::move(due); }
    // The wait asked for by setWakeDue's callback is over.
    void wake();
    // Pruning dropped this many unpublished rows (store::PruneCount::unpublished). Logged once per
    // episode, which ends when the backlog is drained.
    void unpublishedPruned(qint64 count);
    // The store's connection now leads to a new store made in place of a damaged or removed one.
    void storeRenewed();
    // The clean stop, before the session disconnects: the rows in flight get their
    // acknowledgements (and are marked) while the event loop turns, until the deadline at most,
    // then <prefix>/status says "offline", written before the disconnect on the same socket, so
    // that the broker keeps it retained and drops the will.
    void signOff(QDeadlineTimer deadline);

    void sessionConnected() override;
    void sessionDisconnected(const QString &reason) override;
    void messageAcknowledged(int messageId) override;
    void messageRefused(int messageId, const QString &reason) override;

    // Rows sent and waiting for their acknowledgement.
    int inFlight() const { return static_cast<int>(m_inFlight.size()); }
    // Rows acknowledged and not yet marked published.
    int unmarked() const { return static_cast<int>(m_acknowledged.size()); }

    const mqtt::TopicScheme &topics() const { return m_topics; }

private:
    // What was read and sent is forgotten at a connect and a disconnect: the rows not acknowledged
    // stay unpublished in the store and are read again from its start.
    void forgetSent();
    void publishAvailability(const QString &sensor);
    bool publishDiscovery(const QString &sensor);
    int publishRetained(const QByteArray &topic, const QByteArray &payload);
    void pump();
    bool fillPending();
    bool backlogAcknowledged() const;
    bool paceAllows();
    void setAside(const store::StoredReading &row);
    void rowAcknowledged(qint64 rowId);
    void restartRead();
    bool anyHeld() const;
    qint64 now() const;

    store::Outbox &m_store;
    mqtt::Session &m_session;
    PublisherSettings m_settings;
    mqtt::TopicScheme m_topics;
    std::function<void(const QString &)> m_log;

    QHash<QString, bool> m_online;     // per configured sensor: known online
    QHash<QString, bool> m_hadReading; // per sensor: a reading published since the start
    // Read from the store or handed over, not yet sent in this connection, in the store's order.
    std::deque<store::StoredReading> m_pending;
    // The store's unpublished rows up to this id are pending, in flight or acknowledged.
    qint64 m_lastReadId = 0;
    // The last read found the store's end: the rows after m_lastReadId come by rowStored(), in
    // the order stored, so the store need not be read for them.
    bool m_handedOver = false;
    QHash<int, qint64> m_inFlight;             // message id -> row id
    QHash<qint64, QString> m_inFlightRows;     // row id -> its sensor, of those in flight
    QHash<int, QByteArray> m_retainedInFlight; // message id -> topic
    // A sensor whose readings the broker refused: held back until untilMs, then tried again.
    struct Hold {
        bool held = false;
        qint64 untilMs = 0;
        int delayMs = 0;
        QString reason; // the refusal last logged; empty once accepted again
    };
    QHash<QString, Hold> m_holds;
    QHash<QString, QString> m_setAsideReason;     // per sensor, the reason last logged
    QHash<QByteArray, QString> m_retainedRefusal; // per topic, the refusal last logged
    std::function<void(int)> m_wakeDue;
    double m_tokens = 0; // the pace's allowance of messages
    qint64 m_tokensAtMs = 0;
    bool m_paced = false;
    bool m_v311Told = false;
    std::vector<qint64> m_acknowledged; // row ids acknowledged, to be marked published
    std::function<void()> m_markDue;
    bool m_connected = false;
    bool m_backlogAnnounced = false;
    // The newest row of the backlog announced at connect: it is drained once every row up to
    // this one was acknowledged, while newer readings may still be on their way.
    qint64 m_backlogEndId = 0;
    QString m_lastDisconnect;    // the reason last logged, empty while connected
    bool m_storeFailing = false; // a read or mark failed; logged once until one works
    bool m_markFailing = false;  // of those, a mark: its recovery is logged
    qint64 m_prunedInEpisode = 0;
    QElapsedTimer m_clock;
    QTimer *m_markTimer = nullptr; // the default markDue's and wakeDue's, children of this
    QTimer *m_wakeTimer = nullptr;
};

} // namespace publish
