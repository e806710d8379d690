/*
 * Answers a request for stored readings. readingsAnswer checks the sensor, since and until
 * parameters, opens the store read-only and returns a Response whose body is a RowStream. In the
 * stream's own thread, forEachRow turns each row into a JSON line appended to a shared buffer
 * under one mutex. The server's thread takes the whole buffer through next(). One condition
 * variable wakes either side when the buffer empties or fills, when the reading ends, or when the
 * stream is destroyed.
 */
#include "http/ReadingsApi.h"

#include "store/GivenTime.h"
#include "store/ReadingStore.h"
#include "store/StoredRowJson.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace http {

namespace {

// The rows read in a thread of their own by the store's forEachRow, as history reads them, and
// handed to the server a piece at a time; the reader waits while kBufferBytes are not yet taken,
// and ends early when the client has gone.
class RowStream : public BodySource {
public:
    // The reader waits only once the buffer holds this much, so the last line appended can carry
    // it past the limit.
    static constexpr qsizetype kBufferBytes = 256 * 1024;

    RowStream(std::unique_ptr<store::ReadingStore> store, store::RowFilter filter)
        : m_store(std::move(store)), m_filter(std::move(filter)) {
        m_thread = std::thread([this] { read(); });
    }
    // m_gone wakes a reader waiting for room, and its callback then returns false. join() returns
    // before the members, the store among them, are destroyed.
    ~RowStream() override {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_gone = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

    Next next(QByteArray *out) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_buffer.isEmpty() || m_done; });
        out->clear();
        // The buffer is swapped out whole, leaving m_buffer empty, and the reader is woken to fill
        // it again.
        out->swap(m_buffer);
        m_changed.notify_all();
        if (!m_done || !m_buffer.isEmpty())
            return Next::More;
        // The last piece goes out as More, and the next call, which finds the buffer empty and the
        // reading done, gives End.
        if (!out->isEmpty())
            return m_ok ? Next::More : Next::Failed; // this piece first, the end next time
        return m_ok ? Next::End : Next::Failed;
    }

private:
    void read() {
        const bool ok = m_store->forEachRow(
            [this](const store::StoredReading &row) {
                QByteArray line = store::storedRowJson(row);
                line += '\n';
                std::unique_lock<std::mutex> lock(m_mutex);
                // Holds the reader back while the client has not taken kBufferBytes yet.
                m_changed.wait(lock, [this] { return m_buffer.size() < kBufferBytes || m_gone; });
                if (m_gone)
                    return false;
                m_buffer += line;
                m_changed.notify_all();
                return true;
            },
            m_filter.sensor, m_filter.sinceMs, m_filter.untilMs);
        // m_ok takes forEachRow's result, and next() turns false into Failed.
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_ok = ok;
        m_done = true;
        m_changed.notify_all();
    }

    std::unique_ptr<store::ReadingStore> m_store;
    store::RowFilter m_filter;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    QByteArray m_buffer;
    bool m_done = false;
    bool m_ok = false;
    bool m_gone = false;
    std::thread m_thread; // last: started once the rest is made
};

// *bad is set only when the parameter is given. Callers start it at false, so a missing time is
// never bad.
std::optional<store::GivenTime> timeParameter(const Request &request, const char *name, bool *bad) {
    const std::optional<QByteArray> value = request.query(name);
    if (!value)
        return std::nullopt;
    QByteArray text = *value;
    // A time has no space of its own. A '+' of a zone offset such as 08:00:00+01:00 that reached
    // here as a space under form decoding is turned back into '+'.
    text.replace(' ', '+');
    auto parsed = store::parseGivenTime(QString::fromUtf8(text));
    *bad = !parsed;
    return parsed;
}

} // namespace

Response readingsAnswer(const Request &request, const QString &storePath) {
    store::RowFilter filter;
    if (const auto sensor = request.query("sensor")) {
        // An empty name would select every sensor, as leaving it out does: said, not guessed.
        if (sensor->isEmpty())
            return Response::text(400, "sensor must name a sensor\n");
        filter.sensor = QString::fromUtf8(*sensor);
    }
    bool badSince = false, badUntil = false;
    const auto since = timeParameter(request, "since", &badSince);
    const auto until = timeParameter(request, "until", &badUntil);
    // When both times are bad, the message names since only.
    if (badSince || badUntil)
        return Response::text(400, QByteArray(badSince ? "since" : "until") +
                                       " must be an ISO 8601 time with its zone, such as "
                                       "2026-12-13T08:00:00Z\n");
    // Equal times are allowed and select the rows at that one time.
    if (since && until && *since > *until)
        return Response::text(400, "since is after until\n");
    filter.sinceMs = store::sinceMsOf(since);
    filter.untilMs = store::untilMsOf(until);
    QString error;
    // Each request opens its own read-only connection, which the RowStream owns until the body is
    // done.
    auto connection =
        store::ReadingStore::open(storePath, store::ReadingStore::Mode::ReadOnly, &error);
    // The client gets 503 and never sees the error text.
    if (!connection)
        return Response::text(503, "the store cannot be read now\n");
    Response r;
    r.contentType = "application/x-ndjson; charset=utf-8";
    r.stream = std::make_unique<RowStream>(std::move(connection), filter);
    return r;
}

} // namespace http
