/*
 * Picks, reads and reschedules one sensor at a time. pollNext() chooses the due sensor with the
 * earliest due time, reads it through the master, and turns the outcome into events while updating
 * that sensor's State. m_state is kept parallel to m_sensors, one entry per sensor by index. Each
 * entry's dueMs moves forward only by its own period. The owner sleeps for msUntilDue(), then
 * calls pollNext().
 */
#include "monitor/Scheduler.h"

#include <algorithm>
#include <utility>

namespace monitor {

Scheduler::Scheduler(master::SensorMaster &master, const Clock &clock, std::vector<Sensor> sensors,
                     int offlineAfter)
    : m_master(master), m_clock(clock), m_sensors(std::move(sensors)),
      m_offlineAfter(std::max(1, offlineAfter)) {
    const qint64 start = m_clock.nowMs();
    for (Sensor &sensor : m_sensors) {
        sensor.intervalMs = std::max<qint64>(1, sensor.intervalMs);
        m_state.push_back({start, sensor.intervalMs, 0, false});
    }
}

qint64 Scheduler::msUntilDue() const {
    if (m_state.empty())
        return -1;
    const qint64 now = m_clock.nowMs();
    qint64 first = m_state.front().dueMs;
    for (const State &state : m_state)
        first = std::min(first, state.dueMs);
    // A due time already passed gives 0, never a negative wait.
    return std::max<qint64>(0, first - now);
}

std::size_t Scheduler::mostOverdue(qint64 now) const {
    std::size_t pick = m_state.size();
    for (std::size_t k = 0; k < m_state.size(); ++k) {
        if (m_state[k].dueMs > now)
            continue;
        // Strictly earlier only, so that of two due at once the earlier in the list goes first.
        if (pick == m_state.size() || m_state[k].dueMs < m_state[pick].dueMs)
            pick = k;
    }
    return pick;
}

void Scheduler::advanceDue(State &state, qint64 now) const {
    state.dueMs += state.periodMs;
    // Slots already passed are skipped in one step: due 1000, period 300 and now 2000 give 1300,
    // then 1300 + 300 * (700 / 300 + 1) = 2200.
    if (state.dueMs <= now)
        state.dueMs += state.periodMs * ((now - state.dueMs) / state.periodMs + 1);
}

qint64 Scheduler::backoffCap(std::size_t sensor) const {
    return std::max(kMaxBackoffMs, m_sensors[sensor].intervalMs);
}

std::vector<Event> Scheduler::pollNext() {
    std::vector<Event> events;
    const qint64 start = m_clock.nowMs();
    const std::size_t k = mostOverdue(start);
    if (k == m_state.size())
        return events;
    State &state = m_state[k];

    // An offline sensor is only looked for: one request, no retries, so that its silence costs
    // the line a single timeout.
    const master::Timing timing = m_master.timing();
    if (state.offline)
        m_master.setTiming({timing.timeoutMs, 0});
    const master::Outcome<SensorRecord> outcome = m_master.readRecord(m_sensors[k].address);
    // Restored after every read, so the next sensor that is not offline gets the master's retries
    // again.
    m_master.setTiming(timing);
    const qint64 end = m_clock.nowMs();

    Event event;
    event.sensor = k;
    event.atMs = start;
    if (outcome.ok()) {
        if (state.offline) {
            Event back = event;
            back.kind = EventKind::CameBack;
            events.push_back(back);
            state.offline = false;
            state.periodMs = m_sensors[k].intervalMs;
        }
        state.failuresInRow = 0;
        event.kind = EventKind::Reading;
        event.record = *outcome.value;
        events.push_back(event);
        // Advanced from the poll's end, so a slot that passed during a slow read is skipped rather
        // than polled late.
        advanceDue(state, end);
        return events;
    }

    event.kind = EventKind::Failure;
    event.fault = outcome.fault;
    // A lost port or a stop leaves the failure count, offline flag and period as they were; only
    // the due time moves on.
    const bool lineLost = outcome.fault.failure == master::Failure::DeviceGone ||
                          outcome.fault.failure == master::Failure::Stopped;
    if (!lineLost)
        ++state.failuresInRow;
    event.failuresInRow = state.failuresInRow;
    events.push_back(event);
    if (lineLost) {
        advanceDue(state, end);
        return events;
    }

    if (state.offline) {
        // The back-off doubles on each failure while offline. With an interval of 1000 it is 2000
        // on going offline, then 4000 and 8000, up to the 60000 cap. An interval of 90000 keeps
        // 90000.
        state.periodMs = std::min(2 * state.periodMs, backoffCap(k));
    } else if (state.failuresInRow >= m_offlineAfter) {
        state.offline = true;
        state.periodMs = std::min(2 * m_sensors[k].intervalMs, backoffCap(k));
        Event offline = event;
        offline.kind = EventKind::WentOffline;
        offline.fault = {};
        events.push_back(offline);
    }
    advanceDue(state, end);
    return events;
}

} // namespace monitor
