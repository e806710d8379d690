/*
 * Sits between the polling loop and the publisher. Each event first updates the live status, then
 * goes on unchanged to the next observer when one is set. pollResultOf sorts an event into the
 * result kinds that the status page counts.
 */
#include "service/StatusFeed.h"

namespace service {

status::PollResult pollResultOf(const monitor::Event &event) {
    // A reading is Ok whatever its fault field holds; only other events are sorted by their
    // failure.
    if (event.kind == monitor::EventKind::Reading)
        return status::PollResult::Ok;
    switch (event.fault.failure) {
    case master::Failure::Timeout:
        return status::PollResult::Timeout;
    case master::Failure::Unsound:
        // An unsound answer counts as Crc only when its flaw is a bad CRC; any other flaw stays
        // Unsound.
        return event.fault.flaw == master::Flaw::BadCrc ? status::PollResult::Crc
                                                        : status::PollResult::Unsound;
    case master::Failure::Exception:
        return status::PollResult::Exception;
    case master::Failure::DeviceGone:
        return status::PollResult::Gone;
    // Refused, None and Stopped leave the switch and reach the final return, which counts them as
    // Refused.
    case master::Failure::Refused:
    case master::Failure::None:
    case master::Failure::Stopped:
        break;
    }
    return status::PollResult::Refused;
}

void StatusFeed::readingStored(const store::StoredReading &row) {
    if (m_next)
        m_next->readingStored(row);
}

void StatusFeed::availabilityChanged(const QString &sensor, bool online) {
    // A sensor the live status has no index for is skipped there but still passed on.
    if (const auto k = m_live.indexOf(sensor))
        m_live.availabilityChanged(*k, online);
    if (m_next)
        m_next->availabilityChanged(sensor, online);
}

void StatusFeed::polled(const monitor::Event &event, qint64 utcMs, bool clockSuspect) {
    std::optional<status::LastReading> reading;
    // Only a reading fills the last-reading entry; any other event passes it empty.
    if (event.kind == monitor::EventKind::Reading)
        reading = status::LastReading{utcMs, event.record.phHundredths,
                                      event.record.temperatureHundredths, clockSuspect};
    m_live.polled(event.sensor, pollResultOf(event), utcMs, reading);
    if (m_next)
        m_next->polled(event, utcMs, clockSuspect);
}

void StatusFeed::lineChanged(bool open, const QString &device) {
    m_live.lineChanged(open, device);
    if (m_next)
        m_next->lineChanged(open, device);
}

} // namespace service
