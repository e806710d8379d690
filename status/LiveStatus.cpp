/*
 * Keeps the live state of each sensor, the serial line and the broker for a status page, with
 * every public method taking the same mutex. Poll outcomes, readings and availability changes come
 * in by sensor index. snapshot() and charts() copy that state out under the lock, so a reader
 * always gets one consistent moment. Failures are counted in a ring of 60 one-minute slots that is
 * summed only when a snapshot is taken.
 */
#include "status/LiveStatus.h"

#include <utility>

namespace status {

const char *resultName(PollResult result) {
    switch (result) {
    case PollResult::Ok:
        return "ok";
    case PollResult::Timeout:
        return "timeout";
    case PollResult::Crc:
        return "crc";
    case PollResult::Exception:
        return "exception";
    case PollResult::Unsound:
        return "unsound";
    case PollResult::Gone:
        return "port_gone";
    case PollResult::Refused:
        return "refused";
    }
    // Reached only for a value outside the enumerators listed above.
    return "unknown";
}

namespace {

qint64 minuteOf(qint64 utcMs) {
    return utcMs / 60000;
}

} // namespace

LiveStatus::LiveStatus(std::vector<SensorIdentity> sensors, LineSnapshot line,
                       BrokerSnapshot broker, qint64 startedAtMs)
    : m_sensorCount(sensors.size()), m_sensors(sensors.size()), m_line(std::move(line)),
      m_broker(std::move(broker)), m_startedAtMs(startedAtMs) {
    // m_names is filled in the same order as m_sensors, so indexOf() returns an index that
    // polled() and seed() accept.
    for (std::size_t k = 0; k < sensors.size(); ++k) {
        m_names.push_back(sensors[k].name);
        m_sensors[k].shown.name = sensors[k].name;
        m_sensors[k].shown.address = sensors[k].address;
    }
}

// A linear search where the first match wins; an unknown name gives nullopt.
std::optional<std::size_t> LiveStatus::indexOf(const QString &name) const {
    for (std::size_t k = 0; k < m_names.size(); ++k)
        if (m_names[k] == name)
            return k;
    return std::nullopt;
}

void LiveStatus::keep(Sensor &s, const LastReading &reading) {
    // A reading that is older than the shown one still counts toward the chart but does not
    // replace it, unless it is marked clockSuspect. The rollup drops it itself if its slot already
    // holds a newer bucket.
    if (!s.shown.last || s.shown.last->timeMs <= reading.timeMs || reading.clockSuspect)
        s.shown.last = reading;
    s.day.add(reading.timeMs, reading.phHundredths, reading.temperatureHundredths);
}

void LiveStatus::polled(std::size_t sensor, PollResult result, qint64 utcMs,
                        const std::optional<LastReading> &reading) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (sensor >= m_sensors.size())
        return;
    Sensor &s = m_sensors[sensor];
    // The enum value is the index into polls, so each result kind has its own counter.
    ++s.shown.polls[std::size_t(result)];
    if (reading) {
        keep(s, *reading);
        s.answered = true;
        // Offline is left alone here; only availabilityChanged() moves a sensor out of that state.
        if (s.shown.state == SensorState::NeverAnswered)
            s.shown.state = SensorState::Answering;
    }
    if (result == PollResult::Ok)
        s.shown.failuresInRow = 0;
    // A lost port is the line's fault, not the sensor's.
    if (result != PollResult::Ok && result != PollResult::Gone) {
        ++s.shown.failuresInRow;
        // Slot minute % 60: minute 1000 goes to slot 40, and minute 1060 finds slot 40 still
        // holding minute 1000, so it resets the slot before counting.
        MinuteCount &m = s.failures[std::size_t(minuteOf(utcMs) % 60)];
        if (m.minute != minuteOf(utcMs))
            m = {minuteOf(utcMs), 0};
        ++m.failures;
    }
}

void LiveStatus::availabilityChanged(std::size_t sensor, bool online) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (sensor >= m_sensors.size())
        return;
    Sensor &s = m_sensors[sensor];
    if (online)
        s.answered = true;
    // Going offline shows Offline only for a sensor that has answered at least once; otherwise it
    // stays NeverAnswered.
    s.shown.state = online       ? SensorState::Answering
                    : s.answered ? SensorState::Offline
                                 : SensorState::NeverAnswered;
}

void LiveStatus::lineChanged(bool open, const QString &device) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_line.open = open;
    // An empty device name keeps the one already shown.
    if (!device.isEmpty())
        m_line.device = device;
}

void LiveStatus::seed(std::size_t sensor, const LastReading &reading) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (sensor < m_sensors.size())
        keep(m_sensors[sensor], reading);
}

void LiveStatus::brokerConnected(bool connected) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_broker.connected = connected;
}

void LiveStatus::readingDelivered(qint64 utcMs) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    ++m_broker.readingsDelivered;
    m_broker.lastDeliveredAtMs = utcMs;
}

Snapshot LiveStatus::snapshot(qint64 nowMs) const {
    Snapshot out;
    const std::lock_guard<std::mutex> lock(m_mutex);
    out.startedAtMs = m_startedAtMs;
    out.line = m_line;
    out.broker = m_broker;
    out.sensors.reserve(m_sensors.size());
    // For example, at minute 1000 the slots holding minutes 941 through 1000 are summed, and older
    // leftovers in the ring are skipped.
    const qint64 now = minuteOf(nowMs);
    for (const Sensor &s : m_sensors) {
        out.sensors.push_back(s.shown);
        int errors = 0;
        // The current minute and the 59 before it.
        for (const MinuteCount &m : s.failures)
            if (m.minute > now - 60 && m.minute <= now)
                errors += m.failures;
        out.sensors.back().errorsLastHour = errors;
    }
    return out;
}

// Gives one list per sensor, in the same order as the snapshot's sensors, each oldest bucket
// first.
std::vector<std::vector<ChartPoint>> LiveStatus::charts(qint64 nowMs) const {
    std::vector<std::vector<ChartPoint>> out;
    const std::lock_guard<std::mutex> lock(m_mutex);
    out.reserve(m_sensors.size());
    for (const Sensor &s : m_sensors)
        out.push_back(s.day.points(nowMs));
    return out;
}

} // namespace status
