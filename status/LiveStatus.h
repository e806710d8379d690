#pragma once
// The live state of a running monitor, written by the polling loop and the publishing as things
// happen and read by the HTTP server's threads. One mutex guards it; a writer holds it for a few
// assignments, a reader for one copy (snapshot(), charts()), so neither side waits on the other's
// work. A sensor is named by its place in the config.
#include "status/DayRollup.h"
#include "status/Snapshot.h"

#include <QString>
#include <QtGlobal>
#include <array>
#include <mutex>
#include <optional>
#include <vector>

namespace status {

struct SensorIdentity {
    QString name;
    int address = 0;
};

class LiveStatus {
public:
    LiveStatus(std::vector<SensorIdentity> sensors, LineSnapshot line, BrokerSnapshot broker,
               qint64 startedAtMs);

    std::size_t sensorCount() const { return m_sensorCount; }
    // A sensor's place by its name (the names never change); nullopt for none of them.
    std::optional<std::size_t> indexOf(const QString &name) const;

    // The polling loop: a poll's result at utcMs, with its reading when it answered.
    void polled(std::size_t sensor, PollResult result, qint64 utcMs,
                const std::optional<LastReading> &reading = std::nullopt);
    void availabilityChanged(std::size_t sensor, bool online);
    void lineChanged(bool open, const QString &device);
    // A reading read back from the store at the start: the charts and the last reading, nothing
    // counted as a poll.
    void seed(std::size_t sensor, const LastReading &reading);

    // The publishing.
    void brokerConnected(bool connected);
    void readingDelivered(qint64 utcMs);

    Snapshot snapshot(qint64 nowMs) const;
    // Each sensor's chart points for the day before nowMs, in the config's order.
    std::vector<std::vector<ChartPoint>> charts(qint64 nowMs) const;

private:
    // Failed polls per minute for the last hour, as a ring: the count of an hour needs no list
    // of failures however fast the polling.
    struct MinuteCount {
        qint64 minute = -1;
        int failures = 0;
    };
    struct Sensor {
        SensorSnapshot shown;
        bool answered = false; // since the start: a sensor offline before it ever answered
                               // stays "never answered", the more telling of the two
        std::array<MinuteCount, 60> failures{};
        DayRollup day;
    };

    void keep(Sensor &s, const LastReading &reading);

    mutable std::mutex m_mutex;
    std::size_t m_sensorCount;
    std::vector<QString> m_names;
    std::vector<Sensor> m_sensors;
    LineSnapshot m_line;
    BrokerSnapshot m_broker;
    qint64 m_startedAtMs;
};

} // namespace status
