#pragma once
// One HTTP request and its answer as the site sees them, apart from the server library: the
// routes are plain functions of these, tested without a socket.
#include <QByteArray>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace http {

struct Request {
    QByteArray method; // "GET", "HEAD", ...
    QByteArray path;   // percent-decoded, without the query
    // A query parameter's value, percent-decoded; nullopt when not given.
    std::function<std::optional<QByteArray>(const char *name)> query;
};

// A body made as it is sent, a piece at a time, so that a long answer is never held whole.
class BodySource {
public:
    enum class Next { More, End, Failed };
    virtual ~BodySource() = default;
    // Appends the next piece to *out (which it empties first); End after the last one, Failed
    // when the rest cannot be had (the connection is then cut, so the client sees it short).
    virtual Next next(QByteArray *out) = 0;
};

struct Response {
    int status = 200;
    QByteArray contentType = "text/plain; charset=utf-8";
    QByteArray body;
    std::unique_ptr<BodySource> stream; // set: the body is sent from it, chunked, not body
    std::vector<std::pair<QByteArray, QByteArray>> headers;

    static Response text(int status, const QByteArray &body) {
        Response r;
        r.status = status;
        r.body = body;
        return r;
    }
};

} // namespace http
