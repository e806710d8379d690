#pragma once
// The monitor's HTTP server, libmicrohttpd's: it accepts and answers in threads of its own (two,
// epoll), so the polling and the publishing never wait on a client. It bounds what a client can
// take: kMaxConnections at once (kMaxPerAddress from one address), kHeaderBytes of memory per
// connection for the request's line and headers (a larger header gets 431, or the connection
// closed), and kIdleSeconds of silence before a connection is closed. Only GET and HEAD reach
// the site with a body of nothing; other methods are answered by the site too (405), with any
// body they carry discarded.
#include "http/Exchange.h"

#include <QString>
#include <functional>

struct MHD_Daemon;

namespace http {

using Handler = std::function<Response(const Request &)>;

class HttpServer {
public:
    static constexpr unsigned kMaxConnections = 64;
    static constexpr unsigned kMaxPerAddress = 32;
    static constexpr unsigned kHeaderBytes = 16 * 1024;
    static constexpr unsigned kIdleSeconds = 10;
    static constexpr unsigned kThreads = 2;

    explicit HttpServer(Handler handler);
    ~HttpServer();
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    // Listens on host (an address or a name; the first address it resolves to) and port (0: any
    // free one, see port()). False with *error set when it cannot.
    bool start(const QString &host, int port, QString *error);
    // Closes the listening socket and every connection, and waits for the threads to end.
    void stop();
    int port() const { return m_port; }

    // Called by the server's threads.
    const Handler &handler() const { return m_handler; }

private:
    Handler m_handler;
    MHD_Daemon *m_daemon = nullptr;
    int m_port = 0;
};

} // namespace http
