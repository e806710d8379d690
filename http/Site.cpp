/*
 * Routes each request first by path and then by method, so a POST to an unknown path is 404, not
 * 405. /healthz asks the loopRunning callback, and /metrics and / read the live snapshot and the
 * store's facts. /api/readings is handed to readingsAnswer whole, and for HEAD its row stream is
 * dropped.
 */
#include "http/Site.h"

#include "http/MetricsText.h"
#include "http/ReadingsApi.h"
#include "http/StatusPage.h"

#include <QDateTime>
#include <utility>

namespace http {

Site::Site(const status::LiveStatus &live, SiteSettings settings)
    : m_live(live), m_settings(std::move(settings)) {}

qint64 Site::now() const {
    // A set utcMs takes the place of the system clock, so a caller can fix the time that the page
    // and /metrics see.
    return m_settings.utcMs ? m_settings.utcMs() : QDateTime::currentMSecsSinceEpoch();
}

Response Site::answer(const Request &request) const {
    const QByteArray &path = request.path;
    const bool known =
        path == "/" || path == "/metrics" || path == "/api/readings" || path == "/healthz";
    if (!known)
        return Response::text(404, "not found\n");
    if (request.method != "GET" && request.method != "HEAD") {
        Response r = Response::text(405, "only GET and HEAD\n");
        r.headers.emplace_back("Allow", "GET, HEAD");
        return r;
    }
    if (path == "/healthz") {
        // An empty loopRunning counts as not running, so /healthz then answers 503.
        const bool running = m_settings.loopRunning && m_settings.loopRunning();
        return running ? Response::text(200, "polling\n")
                       : Response::text(503, "the polling loop is not running\n");
    }
    if (path == "/metrics") {
        Response r;
        r.contentType = "text/plain; version=0.0.4; charset=utf-8";
        r.body = metricsText(m_live.snapshot(now()), readStoreFacts(m_settings.storePath));
        return r;
    }
    if (path == "/api/readings") {
        Response r = readingsAnswer(request, m_settings.storePath);
        if (request.method == "HEAD")
            r.stream.reset(); // the headers alone: no rows read for nothing
        return r;
    }
    PageFacts facts;
    // One now serves both snapshot and charts, so their windows end at the same instant.
    facts.nowMs = now();
    facts.snapshot = m_live.snapshot(facts.nowMs);
    facts.charts = m_live.charts(facts.nowMs);
    facts.store = readStoreFacts(m_settings.storePath);
    facts.storeDays = m_settings.storeDays;
    facts.version = m_settings.version;
    Response r;
    r.contentType = "text/html; charset=utf-8";
    r.body = statusPage(facts);
    return r;
}

} // namespace http
