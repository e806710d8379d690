#pragma once
// The monitor's session with an MQTT broker: libmosquitto's client driven by the Qt event loop of
// the thread the session lives in. A QSocketNotifier on the client's socket reads, a second one
// writes while the library has bytes queued, and a one-second timer keeps the keep-alive going. A
// lost or refused connection is tried again after 1 s, doubling up to 60 s (both settings), and
// the doubling starts over after a connection the broker accepted.
//
// Each connection attempt uses a fresh client: what was in flight on the last connection is
// dropped, never re-sent by the library, since the caller's store re-sends it after connecting.
// MQTT 5 first, so that the broker can refuse a single message (a PUBACK reason code) and name
// why it ends a session; a broker that refuses MQTT 5 is spoken to in 3.1.1 from then on.
//
// The host name is resolved (a blocking getaddrinfo inside libmosquitto) in a short-lived thread
// of its own, so that a slow resolver never holds the session's thread: stop() returns at once
// and leaves such a lookup to end by itself.
//
// Threads: the serial line blocks its thread for whole exchanges, so run the session (and the
// code that publishes through it) in a QThread of its own: move it there, then start() it there
// (QMetaObject::invokeMethod with a queued call). The listener is called in that thread.
#include "mqtt/MqttSession.h"
#include "mqtt/TopicScheme.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <memory>

class QSocketNotifier;
class QTimer;
struct mosquitto;
struct mqtt5__property;

namespace mqtt {

struct MosquittoSettings {
    QString host = QStringLiteral("localhost");
    int port = 1883;
    bool tls = false;
    QString clientId;
    QString username; // empty: no login
    // Kept in memory only; it never appears in a reason or a log line.
    QByteArray password;
    QString caFile;   // TLS: the broker's CA; empty: the system's CA bundle
    QString certFile; // TLS: optional client certificate and key
    QString keyFile;
    int keepAliveSeconds = 30; // libmosquitto (and the broker's max_keepalive) take 5 or more
    // The tick that sends PINGREQ on time and notices a silent broker (mosquitto_loop_misc).
    int tickMs = 1000;
    // The wait before the next attempt after a failed one, doubling up to lastRetryMs.
    int firstRetryMs = 1000;
    int lastRetryMs = 60000;
    // Set before connecting; the broker publishes it, retained at QoS 1, when the session goes
    // away without a clean disconnect. No will when the topic is empty.
    QByteArray willTopic;
    QByteArray willPayload = TopicScheme::willPayload();
};

class MosquittoSession : public QObject, public Session {
    Q_OBJECT
public:
    explicit MosquittoSession(MosquittoSettings settings, QObject *parent = nullptr);
    ~MosquittoSession() override;

    bool isConnected() const override;
    int publish(const QByteArray &topic, const QByteArray &payload, bool retain) override;
    QString refusal() const override { return m_refusalText; }
    int receiveMaximum() const override { return m_receiveMaximum; }
    bool refusalsSeen() const override { return !m_v311; }
    void setListener(SessionListener *listener) override;

    // Starts connecting, and reconnecting whenever the connection ends, until stop().
    Q_INVOKABLE void start();
    // Disconnects cleanly (the broker keeps the will to itself) and stops reconnecting. A session
    // that was connected tells its listener the reason "the monitor is stopping".
    Q_INVOKABLE void stop();

    // The wait before the next attempt after a failed one: firstRetryMs, doubling to lastRetryMs.
    int nextRetryDelayMs() const { return m_retryDelayMs; }

    // True while a connection attempt waits for its host lookup and TCP connect.
    bool isConnecting() const { return m_connecting != nullptr; }

private:
    struct Connecting;
    void attempt();
    void connectReturned(int rc, int savedErrno);
    bool makeClient(QString *error);
    void destroyClient();
    void afterLoop(int rc);
    void syncNotifiers();
    void connectionEnded(const QString &reason);
    void scheduleRetry();
    QString reasonFor(int rc, int savedErrno) const;

    static void onConnect(struct mosquitto *, void *self, int rc, int flags,
                          const struct mqtt5__property *props);
    static void onDisconnect(struct mosquitto *, void *self, int rc,
                             const struct mqtt5__property *props);
    static void onPublish(struct mosquitto *, void *self, int mid, int reasonCode,
                          const struct mqtt5__property *props);
    static void onLog(struct mosquitto *, void *self, int level, const char *text);

    MosquittoSettings m_settings;
    SessionListener *m_listener = nullptr;
    struct mosquitto *m_client = nullptr;
    QSocketNotifier *m_reader = nullptr;
    QSocketNotifier *m_writer = nullptr;
    int m_socket = -1;
    QTimer *m_misc = nullptr;
    QTimer *m_retry = nullptr;
    bool m_running = false;
    bool m_connected = false;
    int m_retryDelayMs = 0;
    // What the last callbacks said, read once the library call that ran them has returned.
    bool m_ended = false;
    int m_endRc = 0;
    int m_endErrno = 0;
    int m_refusal = 0;          // CONNACK return code of a refused login
    bool m_closedEarly = false; // the broker closed the socket before its CONNACK
    QString m_tlsError;         // the TLS library's own words for a failed handshake
    QString m_lastFailure;      // what the last failed attempt came to, told once per change
    bool m_heard = false;       // a byte came from the broker on this attempt's socket
    bool m_v311 = false;        // the broker refused MQTT 5: 3.1.1 from now on
    bool m_fallingBack = false; // this attempt ends in a refusal of MQTT 5
    int m_receiveMaximum = 65535;
    QElapsedTimer m_connectedSince;
    bool m_closedSoon = false;      // the broker closed the last connection soon after its CONNACK
    bool m_closedSoonAgain = false; // and the one before it too
    QString m_refusalText;
    std::shared_ptr<Connecting> m_connecting; // the attempt whose connect runs in its thread
};

} // namespace mqtt
