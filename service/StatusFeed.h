#pragma once
// The polling loop's events into the live state the HTTP server shows, passed on to the
// publishing (when there is one) as they were: the loop has one observer, and this is it.
#include "monitor/PollingLoop.h"
#include "status/LiveStatus.h"

namespace service {

class StatusFeed : public monitor::LoopObserver {
public:
    // next may be null (no publishing).
    StatusFeed(status::LiveStatus &live, monitor::LoopObserver *next)
        : m_live(live), m_next(next) {}

    void readingStored(const store::StoredReading &row) override;
    void availabilityChanged(const QString &sensor, bool online) override;
    void polled(const monitor::Event &event, qint64 utcMs, bool clockSuspect) override;
    void lineChanged(bool open, const QString &device) override;

private:
    status::LiveStatus &m_live;
    monitor::LoopObserver *m_next;
};

// A poll's result as the status page and /metrics count it.
status::PollResult pollResultOf(const monitor::Event &event);

} // namespace service
