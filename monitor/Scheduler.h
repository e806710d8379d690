#pragma once
// The polling order of the sensors on one line. The scheduler owns the line's master and asks one
// sensor at a time, so two polls never meet on the wire:
// - each sensor is due every intervalMs, on a fixed grid from the start: a poll that had to wait
//   does not push the later ones back, and slots missed while the line was busy are skipped, not
//   caught up in a burst;
// - when several are due, the one due longest ago goes first (equal: the earlier in the list);
// - after offlineAfter failed polls in a row a sensor is offline: it is then tried once per try,
//   without the master's retries, at twice its interval, then four times, and so on up to
//   kMaxBackoffMs (a sensor whose interval is longer keeps its interval), until it answers. So a
//   dead sensor costs one timeout per try and the live ones keep their intervals.
// Time comes from a Clock the owner gives, so that tests can run hours of polling in virtual
// time. The scheduler never waits itself: msUntilDue() says how long the owner may sleep.
#include "master/Outcome.h"
#include "master/SensorMaster.h"
#include "operations/SensorRecord.h"

#include <QString>
#include <QtGlobal>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace monitor {

// Monotonic milliseconds.
class Clock {
public:
    virtual ~Clock() = default;
    virtual qint64 nowMs() const = 0;
};

struct Sensor {
    QString name;
    std::uint8_t address = 1;
    qint64 intervalMs = 1000; // taken as at least 1 ms
};

enum class EventKind {
    Reading,     // the sensor answered: record
    Failure,     // no reading: fault; failuresInRow counts this one (not a lost port's)
    WentOffline, // this failure was the offlineAfter-th in a row
    CameBack,    // an offline sensor answered; a Reading follows
};

struct Event {
    EventKind kind = EventKind::Reading;
    std::size_t sensor = 0; // index in sensors()
    qint64 atMs = 0;        // when the poll began
    SensorRecord record;    // with Reading
    master::Fault fault;    // with Failure
    int failuresInRow = 0;  // with Failure and WentOffline
};

class Scheduler {
public:
    static constexpr qint64 kMaxBackoffMs = 60000;

    // Every sensor is due at once, at the clock's present time. offlineAfter is taken as at
    // least 1.
    Scheduler(master::SensorMaster &master, const Clock &clock, std::vector<Sensor> sensors,
              int offlineAfter);

    const std::vector<Sensor> &sensors() const { return m_sensors; }
    bool isOffline(std::size_t sensor) const { return m_state.at(sensor).offline; }
    qint64 dueAtMs(std::size_t sensor) const { return m_state.at(sensor).dueMs; }

    // How long until a sensor is due: 0 when one is due now, -1 with no sensors at all.
    qint64 msUntilDue() const;

    // Polls the most overdue sensor with one readRecord and returns what came of it: a Reading or
    // a Failure, with WentOffline after or CameBack before it. Nothing when no sensor is due.
    // A lost port or a stop (DeviceGone, Stopped) is reported as a Failure but not held against
    // the sensor: its failures in a row and its state stay as they were.
    std::vector<Event> pollNext();

private:
    struct State {
        qint64 dueMs = 0;
        qint64 periodMs = 0; // the interval, or the back-off while offline
        int failuresInRow = 0;
        bool offline = false;
    };

    // The index of the sensor due longest ago, or the number of sensors when none is due.
    std::size_t mostOverdue(qint64 now) const;
    // The sensor's next slot on its grid after `now`.
    void advanceDue(State &state, qint64 now) const;
    qint64 backoffCap(std::size_t sensor) const;

    master::SensorMaster &m_master;
    const Clock &m_clock;
    std::vector<Sensor> m_sensors;
    std::vector<State> m_state;
    int m_offlineAfter;
};

} // namespace monitor
