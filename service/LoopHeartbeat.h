#pragma once
// Whether the polling loop runs, for anyone who asks (the status page's health check), from any
// thread. The loop beats it at every look at its stop check: at least every 100 ms while it
// polls or waits, the line's waits included. A loop that hangs, has not started yet or has ended
// is not running.
#include <QtGlobal>
#include <atomic>
#include <functional>

namespace service {

class LoopHeartbeat {
public:
    // Longer than any step of a healthy loop between two looks at its stop check (a prune or the
    // store's sync on a slow disk), far shorter than the watchdog's 30 s.
    static constexpr qint64 kFreshMs = 5000;

    // nowMs is a monotonic clock, safe to call from any thread; empty: the system's.
    explicit LoopHeartbeat(std::function<qint64()> nowMs = {});

    void beat();
    // The loop has ended: not running from now on, whatever the last beat.
    void ended();
    // Beaten within the last kFreshMs, and not ended since.
    bool running() const;

private:
    static constexpr qint64 kNone = -1;
    std::function<qint64()> m_nowMs;
    std::atomic<qint64> m_lastBeatMs{kNone};
};

} // namespace service
