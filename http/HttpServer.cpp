#include "http/HttpServer.h"

#include <microhttpd.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>
#include <utility>

namespace http {

namespace {

// A streamed body on its way out: the piece not yet copied into the server's buffer.
struct Streaming {
    std::unique_ptr<BodySource> source;
    QByteArray piece;
    qsizetype sent = 0;
    bool ended = false;
};

ssize_t readBody(void *cls, uint64_t, char *buffer, size_t max) {
    auto *s = static_cast<Streaming *>(cls);
    // Never 0 ("nothing now"): the server would ask again at once, a busy wait.
    while (s->sent == s->piece.size()) {
        if (s->ended)
            return MHD_CONTENT_READER_END_OF_STREAM;
        const BodySource::Next next = s->source->next(&s->piece);
        s->sent = 0;
        if (next == BodySource::Next::Failed)
            return MHD_CONTENT_READER_END_WITH_ERROR;
        s->ended = next == BodySource::Next::End;
    }
    const size_t n = std::min<size_t>(max, size_t(s->piece.size() - s->sent));
    std::memcpy(buffer, s->piece.constData() + s->sent, n);
    s->sent += qsizetype(n);
    return ssize_t(n);
}

void freeBody(void *cls) {
    delete static_cast<Streaming *>(cls);
}

MHD_Result answer(void *cls, MHD_Connection *connection, const char *url, const char *method,
                  const char *, const char *, size_t *, void **) {
    const auto *server = static_cast<const HttpServer *>(cls);
    // Called once the request's line and headers are in: the site needs no body, so it answers
    // at once, and the server discards any body that follows and closes the connection.
    Request request;
    request.method = method;
    request.path = url;
    request.query = [connection](const char *name) -> std::optional<QByteArray> {
        const char *value = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, name);
        if (!value)
            return std::nullopt;
        return QByteArray(value);
    };
    Response r = server->handler()(request);
    MHD_Response *response = nullptr;
    if (r.stream) {
        auto *streaming = new Streaming{std::move(r.stream), {}, 0, false};
        response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 64 * 1024, &readBody,
                                                     streaming, &freeBody);
        if (!response)
            delete streaming;
    } else {
        response = MHD_create_response_from_buffer(
            size_t(r.body.size()), const_cast<char *>(r.body.constData()), MHD_RESPMEM_MUST_COPY);
    }
    if (!response)
        return MHD_NO; // out of memory: the connection is closed
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, r.contentType.constData());
    // The page and the numbers are live; nothing of them is to be kept by a cache or a proxy.
    MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    for (const auto &[name, value] : r.headers)
        MHD_add_response_header(response, name.constData(), value.constData());
    const MHD_Result queued = MHD_queue_response(connection, unsigned(r.status), response);
    MHD_destroy_response(response);
    return queued;
}

} // namespace

HttpServer::HttpServer(Handler handler) : m_handler(std::move(handler)) {}

HttpServer::~HttpServer() {
    stop();
}

bool HttpServer::start(const QString &host, int port, QString *error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo *found = nullptr;
    const QByteArray portText = QByteArray::number(port);
    const int rc = getaddrinfo(host.toUtf8().constData(), portText.constData(), &hints, &found);
    if (rc != 0 || !found) {
        *error = QStringLiteral("cannot find the address %1: %2")
                     .arg(host, QString::fromUtf8(gai_strerror(rc)));
        return false;
    }
    unsigned flags = MHD_USE_AUTO_INTERNAL_THREAD;
    if (found->ai_family == AF_INET6)
        flags |= MHD_USE_IPv6;
    m_daemon = MHD_start_daemon(
        flags, uint16_t(port), nullptr, nullptr, &answer, this, MHD_OPTION_SOCK_ADDR,
        found->ai_addr, MHD_OPTION_THREAD_POOL_SIZE, kThreads, MHD_OPTION_CONNECTION_LIMIT,
        kMaxConnections, MHD_OPTION_PER_IP_CONNECTION_LIMIT, kMaxPerAddress,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, size_t(kHeaderBytes), MHD_OPTION_CONNECTION_TIMEOUT,
        kIdleSeconds, MHD_OPTION_LISTENING_ADDRESS_REUSE, 1u, MHD_OPTION_END);
    freeaddrinfo(found);
    if (!m_daemon) {
        *error = QStringLiteral("cannot listen on %1 port %2 (in use, or not this machine's "
                                "address)")
                     .arg(host)
                     .arg(port);
        return false;
    }
    const MHD_DaemonInfo *info = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_BIND_PORT);
    m_port = info ? info->port : port;
    return true;
}

void HttpServer::stop() {
    if (m_daemon)
        MHD_stop_daemon(m_daemon);
    m_daemon = nullptr;
}

} // namespace http
