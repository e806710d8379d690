#include "mqtt/MosquittoSession.h"

#include <QFile>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <sys/socket.h>

namespace mqtt {
namespace {

constexpr qint64 kSoonMs = 10000;
constexpr int VerifyPeer = 1; // OpenSSL's SSL_VERIFY_PEER, which mosquitto_tls_opts_set takes

void initLibraryOnce() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

// The CONNACK return codes of MQTT 3.1.1 and the reason codes of MQTT 5, in the words an
// operator looks for.
QString refusalText(int code) {
    switch (code) {
    case 1:
    case MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION:
        return QStringLiteral("unacceptable protocol version");
    case 2:
    case MQTT_RC_CLIENTID_NOT_VALID:
        return QStringLiteral("client id rejected");
    case 3:
    case MQTT_RC_SERVER_UNAVAILABLE:
    case MQTT_RC_SERVER_BUSY:
        return QStringLiteral("broker unavailable");
    case 4:
    case MQTT_RC_BAD_USERNAME_OR_PASSWORD:
        return QStringLiteral("bad user name or password");
    case 5:
    case MQTT_RC_NOT_AUTHORIZED:
        return QStringLiteral("not authorised");
    default:
        return code < 0x80 ? QString::fromUtf8(mosquitto_connack_string(code))
                           : QString::fromUtf8(mosquitto_reason_string(code));
    }
}

// An MQTT 5 reason code as a log reads it: "not authorised (0x87)".
QString reasonCodeText(int code) {
    const QString words = code == MQTT_RC_NOT_AUTHORIZED
                              ? QStringLiteral("not authorised")
                              : QString::fromUtf8(mosquitto_reason_string(code));
    return QStringLiteral("%1 (0x%2)").arg(words).arg(code, 2, 16, QLatin1Char('0'));
}

// Why mosquitto_publish() will never take this message, or empty when it may later.
QString neverSendable(int rc) {
    switch (rc) {
    case MOSQ_ERR_INVAL:
        return QStringLiteral("the topic is not valid (empty, longer than 65535 bytes, or "
                              "holding + or #)");
    case MOSQ_ERR_MALFORMED_UTF8:
        return QStringLiteral("the topic is not valid UTF-8 or holds a control character");
    case MOSQ_ERR_PAYLOAD_SIZE:
    case MOSQ_ERR_OVERSIZE_PACKET:
        return QStringLiteral("the message is larger than the broker takes");
    case MOSQ_ERR_QOS_NOT_SUPPORTED:
        return QStringLiteral("the broker does not take QoS 1");
    case MOSQ_ERR_NO_CONN:
    case MOSQ_ERR_NOMEM:
        return {};
    default:
        return QString::fromUtf8(mosquitto_strerror(rc));
    }
}

QByteArray local(const QString &path) {
    return QFile::encodeName(path);
}

// True when the broker has closed its end: nothing left to read and end of file.
bool peerClosed(int fd) {
    char byte = 0;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// True when a byte waits to be read.
bool bytesWaiting(int fd) {
    char byte = 0;
    return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

} // namespace

// An attempt's connect, run in a thread of its own: who owns the client once it returns. The
// session abandons it when it stops first; the thread then destroys the client itself.
struct MosquittoSession::Connecting {
    std::mutex mutex;
    bool abandoned = false;
    bool handedBack = false;
    QString tlsError; // what the library logged meanwhile, read once handed back
};

namespace {
// The record of the connect that runs in this thread, for the library's log callback.
thread_local QString *t_connectingTlsError = nullptr;

// The connect threads still running, in the whole process. Never destroyed: a thread left behind
// in a hanging name lookup may still count itself out while the process exits.
struct ConnectThreads {
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;
};
ConnectThreads &connectThreads() {
    static auto *threads = new ConnectThreads;
    return *threads;
}
// How long a stop waits for a connect thread to end. TLS keeps state per thread (its random
// generators, its error queue) that the thread frees on its way out; a process that exits while a
// thread still connects leaves it behind, and under load the leak checker saw it. A lookup that
// hangs is still left behind after this wait, which keeps a stop short.
constexpr int kConnectEndWaitMs = 500;
} // namespace

MosquittoSession::MosquittoSession(MosquittoSettings settings, QObject *parent)
    : QObject(parent), m_settings(std::move(settings)), m_misc(new QTimer(this)),
      m_retry(new QTimer(this)), m_retryDelayMs(m_settings.firstRetryMs) {
    initLibraryOnce();
    // PINGREQ on time, and a connection whose broker went silent noticed, even when no byte
    // arrives to wake the read notifier.
    m_misc->setInterval(m_settings.tickMs);
    connect(m_misc, &QTimer::timeout, this, [this] {
        if (m_client)
            afterLoop(mosquitto_loop_misc(m_client));
    });
    m_retry->setSingleShot(true);
    connect(m_retry, &QTimer::timeout, this, &MosquittoSession::attempt);
}

MosquittoSession::~MosquittoSession() {
    m_listener = nullptr;
    stop();
}

bool MosquittoSession::isConnected() const {
    return m_connected;
}

void MosquittoSession::setListener(SessionListener *listener) {
    m_listener = listener;
}

void MosquittoSession::start() {
    if (m_running)
        return;
    m_running = true;
    m_retryDelayMs = m_settings.firstRetryMs;
    m_lastFailure.clear();
    attempt();
}

void MosquittoSession::stop() {
    m_running = false;
    m_retry->stop();
    const bool was = m_connected;
    if (m_client && m_connected)
        mosquitto_disconnect(m_client); // written at once: the broker drops the will
    m_connected = false;
    destroyClient();
    ConnectThreads &threads = connectThreads();
    std::unique_lock<std::mutex> lock(threads.mutex);
    threads.ended.wait_for(lock, std::chrono::milliseconds(kConnectEndWaitMs),
                           [&] { return threads.running == 0; });
    lock.unlock();
    if (was && m_listener)
        m_listener->sessionDisconnected(QStringLiteral("the monitor is stopping"));
}

int MosquittoSession::publish(const QByteArray &topic, const QByteArray &payload, bool retain) {
    if (!m_client || !m_connected)
        return kNotNow;
    int mid = 0;
    // The library reads the topic up to its first NUL, and does not check that a topic fits in
    // MQTT's 16-bit length: such a topic is one it cannot send.
    const int rc = topic.contains('\0') || topic.isEmpty() || topic.size() > 65535
                       ? MOSQ_ERR_INVAL
                       : mosquitto_publish(m_client, &mid, topic.constData(), int(payload.size()),
                                           payload.constData(), 1, retain);
    if (rc != MOSQ_ERR_SUCCESS) {
        m_refusalText = neverSendable(rc);
        return m_refusalText.isEmpty() ? kNotNow : kNever;
    }
    syncNotifiers(); // what did not fit into the socket now goes when it is writable
    return mid;
}

void MosquittoSession::attempt() {
    if (!m_running)
        return;
    m_ended = false;
    m_endRc = MOSQ_ERR_SUCCESS;
    m_endErrno = 0;
    m_refusal = 0;
    m_closedEarly = false;
    m_fallingBack = false;
    m_heard = false;
    m_receiveMaximum = 65535;
    m_tlsError.clear();
    QString error;
    if (!makeClient(&error)) {
        connectionEnded(error);
        return;
    }
    // Resolves the name (blocking), then starts a non-blocking TCP connect; the CONNECT packet
    // waits in the client until the write notifier finds the socket ready. In a thread of its
    // own, with no callback into this session meanwhile.
    mosquitto_user_data_set(m_client, nullptr);
    auto connecting = std::make_shared<Connecting>();
    m_connecting = connecting;
    struct mosquitto *client = m_client;
    const QByteArray host = m_settings.host.toUtf8();
    const int port = m_settings.port;
    const int keepAlive = m_settings.keepAliveSeconds;
    {
        ConnectThreads &threads = connectThreads();
        const std::lock_guard<std::mutex> lock(threads.mutex);
        ++threads.running;
    }
    std::thread([this, connecting, client, host, port, keepAlive] {
        const auto countedOut = qScopeGuard([] {
            ConnectThreads &threads = connectThreads();
            {
                const std::lock_guard<std::mutex> lock(threads.mutex);
                --threads.running;
            }
            threads.ended.notify_all();
        });
        t_connectingTlsError = &connecting->tlsError;
        const int rc = mosquitto_connect_async(client, host.constData(), port, keepAlive);
        const int savedErrno = errno;
        t_connectingTlsError = nullptr;
        const std::lock_guard<std::mutex> lock(connecting->mutex);
        if (connecting->abandoned) {
            mosquitto_destroy(client);
            return;
        }
        // Posted while the session cannot go: it abandons the attempt under this lock first.
        connecting->handedBack = true;
        QMetaObject::invokeMethod(
            this,
            [this, connecting, rc, savedErrno] {
                if (m_connecting != connecting)
                    return;
                if (m_tlsError.isEmpty())
                    m_tlsError = connecting->tlsError;
                connectReturned(rc, savedErrno);
            },
            Qt::QueuedConnection);
    }).detach();
}

void MosquittoSession::connectReturned(int rc, int savedErrno) {
    m_connecting.reset();
    mosquitto_user_data_set(m_client, this);
    if (rc != MOSQ_ERR_SUCCESS) {
        connectionEnded(reasonFor(rc, savedErrno));
        return;
    }
    m_misc->start();
    syncNotifiers();
}

bool MosquittoSession::makeClient(QString *error) {
    const QByteArray id = m_settings.clientId.toUtf8();
    m_client = mosquitto_new(id.isEmpty() ? nullptr : id.constData(), true, this);
    if (!m_client) {
        *error = QStringLiteral("cannot make an MQTT client: %1")
                     .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    mosquitto_int_option(m_client, MOSQ_OPT_PROTOCOL_VERSION,
                         m_v311 ? MQTT_PROTOCOL_V311 : MQTT_PROTOCOL_V5);
    mosquitto_connect_v5_callback_set(m_client, &MosquittoSession::onConnect);
    mosquitto_disconnect_v5_callback_set(m_client, &MosquittoSession::onDisconnect);
    mosquitto_publish_v5_callback_set(m_client, &MosquittoSession::onPublish);
    mosquitto_log_callback_set(m_client, &MosquittoSession::onLog);

    if (!m_settings.username.isEmpty()) {
        const QByteArray user = m_settings.username.toUtf8();
        // QByteArray's data ends in a NUL, as the C library expects.
        const char *password =
            m_settings.password.isEmpty() ? nullptr : m_settings.password.constData();
        if (mosquitto_username_pw_set(m_client, user.constData(), password) != MOSQ_ERR_SUCCESS) {
            *error = QStringLiteral("the MQTT user name is not valid");
            return false;
        }
    }
    if (!m_settings.willTopic.isEmpty() &&
        mosquitto_will_set(m_client, m_settings.willTopic.constData(),
                           int(m_settings.willPayload.size()), m_settings.willPayload.constData(),
                           1, true) != MOSQ_ERR_SUCCESS) {
        *error = QStringLiteral("the last will's topic %1 is not valid")
                     .arg(QString::fromUtf8(m_settings.willTopic));
        return false;
    }
    if (!m_settings.tls)
        return true;

    const QByteArray ca = local(m_settings.caFile);
    const QByteArray cert = local(m_settings.certFile);
    const QByteArray key = local(m_settings.keyFile);
    int rc = MOSQ_ERR_SUCCESS;
    if (!ca.isEmpty()) {
        rc = mosquitto_tls_set(m_client, ca.constData(), nullptr,
                               cert.isEmpty() ? nullptr : cert.constData(),
                               key.isEmpty() ? nullptr : key.constData(), nullptr);
    } else {
        rc = mosquitto_int_option(m_client, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        // The client certificate needs a CA argument too: the system's hashed folder.
        if (rc == MOSQ_ERR_SUCCESS && !cert.isEmpty())
            rc = mosquitto_tls_set(m_client, nullptr, "/etc/ssl/certs", cert.constData(),
                                   key.isEmpty() ? nullptr : key.constData(), nullptr);
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        QStringList files{m_settings.caFile.isEmpty()
                              ? QStringLiteral("the system's CA bundle")
                              : QStringLiteral("the CA file %1").arg(m_settings.caFile)};
        if (!m_settings.certFile.isEmpty() || !m_settings.keyFile.isEmpty())
            files << QStringLiteral("the client certificate %1 and key %2")
                         .arg(m_settings.certFile, m_settings.keyFile);
        *error = QStringLiteral("TLS: cannot use %1 (missing, unreadable, or a certificate without "
                                "its key)")
                     .arg(files.join(QLatin1String(" or ")));
        return false;
    }
    // The broker's certificate must chain to the CA and name the host; never a plain fallback.
    if (mosquitto_tls_opts_set(m_client, VerifyPeer, nullptr, nullptr) != MOSQ_ERR_SUCCESS ||
        mosquitto_tls_insecure_set(m_client, false) != MOSQ_ERR_SUCCESS) {
        *error = QStringLiteral("TLS: cannot require the broker's certificate to be verified");
        return false;
    }
    return true;
}

void MosquittoSession::destroyClient() {
    m_misc->stop();
    for (QSocketNotifier *notifier : {m_reader, m_writer}) {
        if (notifier) {
            notifier->setEnabled(false);
            notifier->deleteLater(); // it may be the one whose signal is running
        }
    }
    m_reader = m_writer = nullptr;
    m_socket = -1;
    if (m_connecting) {
        const std::lock_guard<std::mutex> lock(m_connecting->mutex);
        if (!m_connecting->handedBack) {
            // Its thread still resolves or connects: it destroys the client when it returns.
            m_connecting->abandoned = true;
            m_client = nullptr;
        }
    }
    m_connecting.reset();
    if (m_client) {
        mosquitto_user_data_set(m_client, nullptr); // no callback into us while it goes
        mosquitto_destroy(m_client);
        m_client = nullptr;
    }
}

void MosquittoSession::syncNotifiers() {
    const int fd = m_client ? mosquitto_socket(m_client) : -1;
    if (fd != m_socket) {
        for (QSocketNotifier *notifier : {m_reader, m_writer}) {
            if (notifier) {
                notifier->setEnabled(false);
                notifier->deleteLater();
            }
        }
        m_reader = m_writer = nullptr;
        m_socket = fd;
        if (fd >= 0) {
            m_reader = new QSocketNotifier(fd, QSocketNotifier::Read, this);
            connect(m_reader, &QSocketNotifier::activated, this, [this] {
                if (!m_client)
                    return;
                m_heard = m_heard || bytesWaiting(m_socket);
                const int rc = mosquitto_loop_read(m_client, 1);
                // libmosquitto 2.0 can lose a TLS handshake that the broker ended (it takes the
                // closed socket for "try again"): the socket then reads as closed for ever while
                // every read reports success. Seen when the certificate does not name the host.
                if (rc == MOSQ_ERR_SUCCESS && !m_connected && !m_ended && peerClosed(m_socket)) {
                    m_ended = true;
                    m_endRc = MOSQ_ERR_CONN_LOST;
                    m_closedEarly = true;
                }
                afterLoop(rc);
            });
            m_writer = new QSocketNotifier(fd, QSocketNotifier::Write, this);
            connect(m_writer, &QSocketNotifier::activated, this, [this] {
                if (!m_client)
                    return;
                // A TLS handshake may read here: what the broker sent counts as heard.
                m_heard = m_heard || bytesWaiting(m_socket);
                afterLoop(mosquitto_loop_write(m_client, 1));
            });
        }
    }
    if (m_writer)
        m_writer->setEnabled(mosquitto_want_write(m_client));
}

void MosquittoSession::afterLoop(int rc) {
    if (!m_client)
        return;
    const int savedErrno = errno;
    if (m_ended || mosquitto_socket(m_client) < 0) {
        const int endRc = m_ended ? m_endRc : rc;
        // Closed by the broker within kSoonMs of its acceptance, as the connection before.
        const bool soon =
            m_connected && endRc == MOSQ_ERR_CONN_LOST && m_connectedSince.elapsed() < kSoonMs;
        m_closedSoonAgain = soon && m_closedSoon;
        m_closedSoon = soon;
        connectionEnded(reasonFor(endRc, m_ended ? m_endErrno : savedErrno));
        return;
    }
    syncNotifiers();
}

void MosquittoSession::connectionEnded(const QString &reason) {
    if (m_fallingBack) {
        // Not a failure: the same broker again, in MQTT 3.1.1.
        m_fallingBack = false;
        destroyClient();
        if (m_running)
            m_retry->start(0);
        return;
    }
    const bool was = m_connected;
    m_connected = false;
    destroyClient();
    if (m_running)
        scheduleRetry();
    // A connection that ends is always told; failed attempts once per change of reason, so that
    // a refused login fills no log while the retries go on. TLS failures count as one reason: the
    // library words the same failure differently from one attempt to the next.
    const QString kind = reason.startsWith(QLatin1String("TLS: ")) ? QStringLiteral("TLS") : reason;
    const bool tell = was || kind != m_lastFailure;
    m_lastFailure = was ? QString() : kind;
    if (tell && m_listener)
        m_listener->sessionDisconnected(reason);
}

void MosquittoSession::scheduleRetry() {
    m_retry->start(m_retryDelayMs);
    m_retryDelayMs = std::min(m_retryDelayMs * 2, m_settings.lastRetryMs);
}

QString MosquittoSession::reasonFor(int rc, int savedErrno) const {
    const QString where = QStringLiteral("%1:%2").arg(m_settings.host).arg(m_settings.port);
    if (m_refusal != 0)
        return QStringLiteral("the broker at %1 refused the login: %2")
            .arg(where, refusalText(m_refusal));
    if (m_tlsError.contains(QLatin1String("host name verification failed")))
        return QStringLiteral("TLS: the certificate of the broker at %1 failed verification: it is "
                              "not issued for %2")
            .arg(where, m_settings.host);
    if (m_tlsError.contains(QLatin1String("certificate verify failed")))
        return QStringLiteral("TLS: the certificate of the broker at %1 failed verification: not "
                              "signed by the trusted CA (%2)")
            .arg(where, m_settings.caFile.isEmpty() ? QStringLiteral("the system's CA bundle")
                                                    : m_settings.caFile);
    // A plain listener either closes the connection on the handshake's first bytes without a
    // word, or answers them in MQTT, which the TLS library calls a wrong version.
    if (m_settings.tls && !m_connected &&
        ((!m_heard && m_tlsError.contains(QLatin1String("unexpected eof"))) ||
         m_tlsError.contains(QLatin1String("wrong version number")) ||
         m_tlsError.contains(QLatin1String("packet length too long"))))
        return QStringLiteral("TLS: the broker at %1 does not speak TLS on that port: it closed "
                              "the connection without a TLS answer (a plain mqtt:// listener?)")
            .arg(where);
    if (!m_tlsError.isEmpty()) {
        // "OpenSSL Error[0]: error:0A000126:SSL routines::unexpected eof while reading": the words
        // after the codes.
        const int words = m_tlsError.lastIndexOf(QLatin1String("::"));
        return QStringLiteral("TLS: the handshake with the broker at %1 failed: %2")
            .arg(where, words < 0 ? m_tlsError : m_tlsError.mid(words + 2));
    }
    if (m_settings.tls && m_closedEarly)
        return QStringLiteral("TLS: the handshake with the broker at %1 failed, the connection was "
                              "closed: check that its certificate is issued for %2 and signed by "
                              "the trusted CA")
            .arg(where, m_settings.host);
    if (rc == MQTT_RC_SESSION_TAKEN_OVER)
        return QStringLiteral("the broker at %1 ended the session: another client connected with "
                              "the same client id \"%2\" (session taken over)")
            .arg(where, m_settings.clientId);
    // A DISCONNECT of the broker's with an MQTT 5 reason; the library's own codes are below 0x80.
    if (rc >= 0x80)
        return QStringLiteral("the broker at %1 ended the connection: %2")
            .arg(where, reasonCodeText(rc));
    const QString was = m_connected ? QStringLiteral("the connection to %1 was lost").arg(where)
                                    : QStringLiteral("cannot connect to %1").arg(where);
    switch (rc) {
    case MOSQ_ERR_ERRNO:
        return QStringLiteral("%1: %2").arg(was, QString::fromLocal8Bit(std::strerror(savedErrno)));
    case MOSQ_ERR_CONN_LOST:
        // A broker that does not send MQTT 5's "session taken over" closes the connection of a
        // client whose id another one takes; two clients with one id do so by turns.
        if (m_connected && m_closedSoonAgain)
            return QStringLiteral("%1: the broker closed it again soon after accepting it: another "
                                  "client is likely connected with the same client id \"%2\"")
                .arg(was, m_settings.clientId);
        return QStringLiteral("%1: the broker closed it").arg(was);
    case MOSQ_ERR_KEEPALIVE:
        return QStringLiteral("%1: no answer within the keep-alive of %2 s")
            .arg(was)
            .arg(m_settings.keepAliveSeconds);
    case MOSQ_ERR_EAI:
    case MOSQ_ERR_LOOKUP:
        return QStringLiteral("cannot find the broker's host %1").arg(m_settings.host);
    case MOSQ_ERR_TLS:
    case MOSQ_ERR_TLS_HANDSHAKE:
        return QStringLiteral("TLS: the handshake with the broker at %1 failed").arg(where);
    default:
        return QStringLiteral("%1: %2").arg(was, QString::fromUtf8(mosquitto_strerror(rc)));
    }
}

void MosquittoSession::onConnect(struct mosquitto *, void *self, int rc, int,
                                 const mosquitto_property *props) {
    auto *session = static_cast<MosquittoSession *>(self);
    if (!session)
        return;
    if (rc != 0) {
        // A broker of MQTT 3.1.1 only: spoken to in 3.1.1 from now on, at once.
        if (!session->m_v311 && (rc == 1 || rc == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION)) {
            session->m_v311 = true;
            session->m_fallingBack = true;
        } else {
            session->m_refusal = rc; // the library closes the connection next
        }
        return;
    }
    uint16_t receiveMaximum = 0;
    if (mosquitto_property_read_int16(props, MQTT_PROP_RECEIVE_MAXIMUM, &receiveMaximum, false) &&
        receiveMaximum > 0)
        session->m_receiveMaximum = receiveMaximum;
    session->m_connected = true;
    session->m_connectedSince.start();
    session->m_retryDelayMs = session->m_settings.firstRetryMs;
    session->m_lastFailure.clear();
    if (session->m_listener)
        session->m_listener->sessionConnected();
}

void MosquittoSession::onDisconnect(struct mosquitto *, void *self, int rc,
                                    const mosquitto_property *) {
    auto *session = static_cast<MosquittoSession *>(self);
    if (!session)
        return;
    session->m_endErrno = errno;
    session->m_ended = true;
    session->m_endRc = rc;
}

void MosquittoSession::onPublish(struct mosquitto *, void *self, int mid, int reasonCode,
                                 const mosquitto_property *) {
    auto *session = static_cast<MosquittoSession *>(self);
    if (!session || !session->m_listener)
        return;
    // 0x10, "no matching subscribers", is an acceptance too; 0x80 and above are refusals.
    if (reasonCode >= 0x80)
        session->m_listener->messageRefused(mid, reasonCodeText(reasonCode));
    else
        session->m_listener->messageAcknowledged(mid);
}

void MosquittoSession::onLog(struct mosquitto *, void *self, int level, const char *text) {
    auto *session = static_cast<MosquittoSession *>(self);
    // The TLS errors, kept for the reason (the host name check first, when it failed); the
    // library's other chatter is not ours. While a connect runs in its own thread (no session
    // given), they go to that attempt's record.
    QString *kept = session ? &session->m_tlsError : t_connectingTlsError;
    if (!kept || level != MOSQ_LOG_ERR || !text)
        return;
    const bool hostName = std::strstr(text, "host name verification failed") != nullptr;
    if (hostName || (std::strncmp(text, "OpenSSL Error", 13) == 0 && kept->isEmpty()))
        *kept = QString::fromUtf8(text);
}

} // namespace mqtt
