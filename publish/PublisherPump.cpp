// The sending itself: the store read a batch at a time, the pace, the room the broker gives, and
// when a backlog counts as drained.
#include "publish/Payloads.h"
#include "publish/Publisher.h"

#include <algorithm>
#include <utility>

namespace publish {

// A token bucket: ratePerSecond tokens a second, at most a quarter second's worth saved up.
bool Publisher::paceAllows() {
    if (m_settings.ratePerSecond <= 0)
        return true;
    const double burst = std::max(1.0, m_settings.ratePerSecond / 4.0);
    const qint64 t = now();
    if (!m_paced) {
        m_paced = true;
        m_tokens = burst;
        m_tokensAtMs = t;
    }
    m_tokens = std::min(burst, m_tokens + (t - m_tokensAtMs) * m_settings.ratePerSecond / 1000.0);
    m_tokensAtMs = t;
    if (m_tokens >= 1.0)
        return true;
    if (m_wakeDue)
        m_wakeDue(std::max(
            1, static_cast<int>((1.0 - m_tokens) * 1000.0 / m_settings.ratePerSecond + 0.999)));
    return false;
}

bool Publisher::fillPending() {
    bool ok = false;
    std::vector<store::StoredReading> rows =
        m_store.unpublished(m_lastReadId, m_settings.batchRows, &ok);
    if (ok && m_storeFailing) {
        m_storeFailing = false;
        m_log(QStringLiteral("the store's unpublished readings are read again"));
    }
    if (!ok) {
        if (!m_storeFailing)
            m_log(QStringLiteral("cannot read unpublished readings from the store: %1")
                      .arg(m_store.lastError()));
        m_storeFailing = true;
        return false;
    }
    // Short of a full batch: the store's end, after which the loop hands its rows over.
    m_handedOver = static_cast<int>(rows.size()) < m_settings.batchRows;
    if (rows.empty())
        return false;
    m_lastReadId = rows.back().id;
    for (store::StoredReading &r : rows)
        m_pending.push_back(std::move(r));
    return true;
}

// Every row up to the backlog's end read and acknowledged: on a line that keeps polling, new
// readings are in flight all the time, so waiting for none would never say the backlog is done.
// Never while a sensor's readings are held back after a refusal.
bool Publisher::backlogAcknowledged() const {
    if (m_lastReadId < m_backlogEndId || anyHeld())
        return false;
    for (const store::StoredReading &row : m_pending)
        if (row.id <= m_backlogEndId)
            return false;
    for (const qint64 rowId : m_inFlight)
        if (rowId <= m_backlogEndId)
            return false;
    return true;
}

void Publisher::pump() {
    bool caughtUp = false;
    while (m_connected) {
        const int room =
            std::min(m_settings.maxInFlight,
                     m_session.receiveMaximum() - static_cast<int>(m_retainedInFlight.size()));
        if (static_cast<int>(m_inFlight.size()) >= room)
            break;
        if (m_pending.empty() && (m_handedOver || !fillPending())) {
            caughtUp = !m_storeFailing; // a failed read is not the store's end
            break;
        }
        const store::StoredReading &row = m_pending.front();
        if (m_inFlightRows.contains(row.id) || m_holds.value(row.sensor).held) {
            m_pending.pop_front(); // on its way already, or read again at the sensor's retry
            continue;
        }
        if (!m_hadReading.value(row.sensor, false)) {
            // The sensor's first reading: its entities appear with a value to show.
            if (m_settings.homeAssistant && !publishDiscovery(row.sensor))
                break;
            m_hadReading.insert(row.sensor, true);
        }
        if (!paceAllows())
            break; // its timer wakes the publisher when the next may go
        const int id = m_session.publish(m_topics.state(row.sensor), statePayload(row), false);
        if (id == mqtt::Session::kNever) {
            setAside(row);
            m_pending.pop_front();
            continue;
        }
        if (id < 0)
            break; // tried again at the next acknowledgement, new rows or connect
        m_tokens -= 1.0;
        m_inFlight.insert(id, row.id);
        m_inFlightRows.insert(row.id, row.sensor);
        m_pending.pop_front();
    }
    if ((caughtUp && m_inFlight.isEmpty() && !anyHeld()) ||
        (m_backlogAnnounced && backlogAcknowledged())) {
        if (m_backlogAnnounced) {
            m_backlogAnnounced = false;
            markAcknowledged(); // the store says so too
            m_log(m_prunedInEpisode > 0
                      ? QStringLiteral("backlog drained; %1 unpublished readings were pruned "
                                       "while it lasted")
                            .arg(m_prunedInEpisode)
                      : QStringLiteral("backlog drained"));
        } else if (m_prunedInEpisode > 0) {
            m_log(QStringLiteral("publishing caught up; %1 unpublished readings were pruned")
                      .arg(m_prunedInEpisode));
        }
        m_prunedInEpisode = 0;
    }
}

} // namespace publish
