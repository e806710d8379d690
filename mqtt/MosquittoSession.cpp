#include "mqtt/MosquittoSession.h"

#include <QFile>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <sys/socket.h>

namespace mqtt {
namespace {

constexpr int FirstRetryMs = 1000;
constexpr int LastRetryMs = 60000;
constexpr int VerifyPeer = 1; // OpenSSL's SSL_VERIFY_PEER, which mosquitto_tls_opts_set takes

void initLibraryOnce() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

// The CONNACK return codes of MQTT 3.1.1, in the words an operator looks for.
QString refusalText(int code) {
    switch (code) {
    case 1:
        return QStringLiteral("unacceptable protocol version");
    case 2:
        return QStringLiteral("client id rejected");
    case 3:
        return QStringLiteral("broker unavailable");
    case 4:
        return QStringLiteral("bad user name or password");
    case 5:
        return QStringLiteral("not authorised");
    default:
        return QString::fromUtf8(mosquitto_connack_string(code));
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

} // namespace

MosquittoSession::MosquittoSession(MosquittoSettings settings, QObject *parent)
    : QObject(parent), m_settings(std::move(settings)), m_misc(new QTimer(this)),
      m_retry(new QTimer(this)) {
    initLibraryOnce();
    // PINGREQ on time, and a connection whose broker went silent noticed, even when no byte
    // arrives to wake the read notifier.
    m_misc->setInterval(1000);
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
    m_retryDelayMs = FirstRetryMs;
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
    if (was && m_listener)
        m_listener->sessionDisconnected(QStringLiteral("the monitor is stopping"));
}

int MosquittoSession::publish(const QByteArray &topic, const QByteArray &payload, bool retain) {
    if (!m_client || !m_connected)
        return -1;
    int mid = 0;
    const int rc = mosquitto_publish(m_client, &mid, topic.constData(), int(payload.size()),
                                     payload.constData(), 1, retain);
    if (rc != MOSQ_ERR_SUCCESS)
        return -1;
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
    m_tlsError.clear();
    QString error;
    if (!makeClient(&error)) {
        connectionEnded(error);
        return;
    }
    // Resolves the name (blocking), then starts a non-blocking TCP connect; the CONNECT packet
    // waits in the client until the write notifier finds the socket ready.
    const int rc = mosquitto_connect_async(m_client, m_settings.host.toUtf8().constData(),
                                           m_settings.port, m_settings.keepAliveSeconds);
    const int savedErrno = errno;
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
    mosquitto_connect_callback_set(m_client, &MosquittoSession::onConnect);
    mosquitto_disconnect_callback_set(m_client, &MosquittoSession::onDisconnect);
    mosquitto_publish_callback_set(m_client, &MosquittoSession::onPublish);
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
                if (m_client)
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
        connectionEnded(reasonFor(m_ended ? m_endRc : rc, m_ended ? m_endErrno : savedErrno));
        return;
    }
    syncNotifiers();
}

void MosquittoSession::connectionEnded(const QString &reason) {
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
    m_retryDelayMs = std::min(m_retryDelayMs * 2, LastRetryMs);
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
    const QString was = m_connected ? QStringLiteral("the connection to %1 was lost").arg(where)
                                    : QStringLiteral("cannot connect to %1").arg(where);
    switch (rc) {
    case MOSQ_ERR_ERRNO:
        return QStringLiteral("%1: %2").arg(was, QString::fromLocal8Bit(std::strerror(savedErrno)));
    case MOSQ_ERR_CONN_LOST:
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

void MosquittoSession::onConnect(struct mosquitto *, void *self, int rc) {
    auto *session = static_cast<MosquittoSession *>(self);
    if (!session)
        return;
    if (rc != 0) {
        session->m_refusal = rc; // the library closes the connection next
        return;
    }
    session->m_connected = true;
    session->m_retryDelayMs = FirstRetryMs;
    session->m_lastFailure.clear();
    if (session->m_listener)
        session->m_listener->sessionConnected();
}

void MosquittoSession::onDisconnect(struct mosquitto *, void *self, int rc) {
    auto *session = static_cast<MosquittoSession *>(self);
    if (!session)
        return;
    session->m_endErrno = errno;
    session->m_ended = true;
    session->m_endRc = rc;
}

void MosquittoSession::onPublish(struct mosquitto *, void *self, int mid) {
    auto *session = static_cast<MosquittoSession *>(self);
    if (session && session->m_listener)
        session->m_listener->messageAcknowledged(mid);
}

void MosquittoSession::onLog(struct mosquitto *, void *self, int level, const char *text) {
    auto *session = static_cast<MosquittoSession *>(self);
    // The TLS errors, kept for the reason (the host name check first, when it failed); the
    // library's other chatter is not ours.
    if (!session || level != MOSQ_LOG_ERR || !text)
        return;
    const bool hostName = std::strstr(text, "host name verification failed") != nullptr;
    if (hostName || (std::strncmp(text, "OpenSSL Error", 13) == 0 && session->m_tlsError.isEmpty()))
        session->m_tlsError = QString::fromUtf8(text);
}

} // namespace mqtt
