/*
 * Keeps the loop's last beat as a clock reading in one atomic, so any thread can ask whether the
 * loop still runs.
 */
#include "service/LoopHeartbeat.h"

#include <chrono>

namespace service {

LoopHeartbeat::LoopHeartbeat(std::function<qint64()> nowMs) : m_nowMs(std::move(nowMs)) {
    // With no clock given, steady_clock's milliseconds are used, which changes to the wall clock
    // cannot shift.
    if (!m_nowMs)
        m_nowMs = [] {
            return qint64(std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count());
        };
}

void LoopHeartbeat::beat() {
    m_lastBeatMs.store(m_nowMs(), std::memory_order_relaxed);
}

void LoopHeartbeat::ended() {
    m_lastBeatMs.store(kNone, std::memory_order_relaxed);
}

bool LoopHeartbeat::running() const {
    const qint64 last = m_lastBeatMs.load(std::memory_order_relaxed);
    // Example: a beat at 10000 and now 15001 gives 5001 > kFreshMs, so not running.
    return last != kNone && m_nowMs() - last <= kFreshMs;
}

} // namespace service
