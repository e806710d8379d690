// The broker's answers to the readings sent, and the holds and the setting aside they lead to.
#include "publish/Publisher.h"

#include <algorithm>

namespace publish {

void Publisher::messageAcknowledged(int messageId) {
    if (m_retainedInFlight.remove(messageId) > 0) {
        pump(); // it took room under the broker's Receive Maximum
        return;
    }
    const auto it = m_inFlight.constFind(messageId);
    if (it == m_inFlight.constEnd())
        return; // one of a connection before
    const qint64 rowId = it.value();
    m_inFlight.erase(it);
    rowAcknowledged(rowId);
    m_acknowledged.push_back(rowId);
    if (static_cast<int>(m_acknowledged.size()) >= m_settings.markBatch)
        markAcknowledged();
    else if (m_acknowledged.size() == 1 && m_markDue)
        m_markDue();
    pump();
}

void Publisher::rowAcknowledged(qint64 rowId) {
    const QString sensor = m_inFlightRows.take(rowId);
    const auto hold = m_holds.find(sensor);
    if (hold == m_holds.end() || hold->held)
        return;
    // Taken after refusals: the wait starts over, and the log says so once.
    if (!hold->reason.isEmpty())
        m_log(QStringLiteral("the MQTT broker at %1 accepts the readings of %2 again")
                  .arg(m_settings.broker, sensor));
    m_holds.erase(hold);
}

void Publisher::messageRefused(int messageId, const QString &reason) {
    if (m_retainedInFlight.contains(messageId)) {
        const QByteArray topic = m_retainedInFlight.take(messageId);
        if (m_retainedRefusal.value(topic) != reason)
            m_log(QStringLiteral("the MQTT broker at %1 refused %2: %3")
                      .arg(m_settings.broker, QString::fromUtf8(topic), reason));
        m_retainedRefusal.insert(topic, reason);
        pump();
        return;
    }
    const auto it = m_inFlight.constFind(messageId);
    if (it == m_inFlight.constEnd())
        return;
    const QString sensor = m_inFlightRows.take(it.value());
    m_inFlight.erase(it);
    // Not published: the row stays as it is in the store and is read again at the retry.
    Hold &hold = m_holds[sensor];
    if (!hold.held) {
        hold.held = true;
        hold.delayMs = hold.delayMs == 0 ? m_settings.firstRetryMs
                                         : std::min(hold.delayMs * 2, m_settings.lastRetryMs);
        hold.untilMs = now() + hold.delayMs;
        if (m_wakeDue)
            m_wakeDue(hold.delayMs);
    }
    if (hold.reason != reason) {
        hold.reason = reason;
        m_log(QStringLiteral("the MQTT broker at %1 refused the readings of %2 on %3: %4; they "
                             "stay in the store and are tried again, first in %5 s")
                  .arg(m_settings.broker, sensor, QString::fromUtf8(m_topics.state(sensor)), reason)
                  .arg(hold.delayMs / 1000.0));
    }
    pump();
}

void Publisher::wake() {
    const qint64 t = now();
    bool released = false;
    qint64 nextMs = -1;
    for (Hold &hold : m_holds) {
        if (!hold.held)
            continue;
        if (hold.untilMs <= t) {
            hold.held = false;
            released = true;
        } else if (nextMs < 0 || hold.untilMs - t < nextMs) {
            nextMs = hold.untilMs - t;
        }
    }
    if (nextMs >= 0 && m_wakeDue)
        m_wakeDue(static_cast<int>(nextMs));
    if (released)
        restartRead();
    if (m_connected)
        pump();
}

// The store read again from its first unpublished row: a released sensor's readings were passed
// over meanwhile. The rows still in flight are not sent twice.
void Publisher::restartRead() {
    markAcknowledged();
    m_pending.clear();
    m_lastReadId = 0;
    m_handedOver = false;
}

bool Publisher::anyHeld() const {
    for (const Hold &hold : m_holds)
        if (hold.held)
            return true;
    return false;
}

void Publisher::setAside(const store::StoredReading &row) {
    const QString reason = m_session.refusal();
    QString failure;
    const bool kept = m_store.setAside(row.id, &failure);
    if (m_setAsideReason.value(row.sensor) != reason) {
        m_setAsideReason.insert(row.sensor, reason);
        m_log(QStringLiteral("the readings of %1 cannot be published (%2): set aside in the "
                             "store, from seq %3 on, and the others go on")
                  .arg(row.sensor, reason)
                  .arg(row.seq));
    }
    if (!kept)
        m_log(QStringLiteral("cannot set a reading aside in the store: %1").arg(failure));
}

} // namespace publish
