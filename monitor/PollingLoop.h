#pragma once
// The monitor's run: one owner of the line's port, one request at a time, until told to stop.
// - The port is opened by its configured name, resolved again at every open, so a by-id or COMn
//   link leads to the device it points to now. A port missing at the start, lost while polling or
//   held by another program is tried again every second; it is never shared.
// - While the port is open the scheduler polls the sensors; every poll is a row in the store,
//   with the wall-clock time (UTC) of its start. The scheduler itself runs on a monotonic clock,
//   so a clock set back or forward does not stall or rush the polling.
// - Every poll is a row in the store through its keeper (store/StoreKeeper.h), which also syncs,
//   prunes, and renews a damaged or replaced store; the loop gives it its time to do so.
// - The log gets one line per change of state, never one per reading: the port opened, missing,
//   busy, lost and back; a sensor online, offline and back; the whole line not answering (every
//   sensor failing, see LineSilence.h) and answering again; the clock suspect and trusted again
//   (the store's own changes are its keeper's lines).
// - The wall clock is suspect while it says a time before the program was built, or before the
//   newest reading stored under a trusted clock (it stepped back). Rows taken meanwhile keep the
//   clock's time as it was and are marked clock_suspect, which the publishing passes on; the
//   age pruning waits for a trusted clock.
// Every wait is cut into slices of at most line::kStopSliceMs (100 ms) that ask the stop check, so
// a stop request ends the run within that (the port's own waits ask the same check).
#include "config/MonitorConfig.h"
#include "line/Line.h"
#include "line/StopSlice.h"
#include "master/SensorMaster.h"
#include "monitor/LineSilence.h"
#include "monitor/Scheduler.h"
#include "store/StoreKeeper.h"

#include <QElapsedTimer>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <vector>

namespace monitor {

// The loop's time: the monotonic clock the scheduler runs on, the wall clock for the rows, and
// sleeping (moving a virtual clock in tests).
class LoopClock : public Clock {
public:
    virtual qint64 utcMs() const = 0;
    virtual void sleepMs(qint64 ms) = 0;
};

class SystemLoopClock : public LoopClock {
public:
    SystemLoopClock();
    qint64 nowMs() const override;
    qint64 utcMs() const override;
    void sleepMs(qint64 ms) override;

private:
    QElapsedTimer m_monotonic;
};

// What the loop tells the publishing of the readings, in the loop's thread, as it happens.
class LoopObserver {
public:
    virtual ~LoopObserver() = default;
    // A reading (a row with values) was committed to the store: the row as stored, its id
    // included.
    virtual void readingStored(const store::StoredReading &row) = 0;
    // A sensor answered for the first time since the start or came back (true), or went offline
    // after offline_after failed polls in a row (false).
    virtual void availabilityChanged(const QString &sensor, bool online) = 0;
    // Each poll's result, after its row was stored (or could not be): the event as the scheduler
    // gave it (a Reading or a Failure) and whether the clock was suspect at its start.
    virtual void polled(const Event &event, qint64 utcMs, bool clockSuspect) {
        (void)event, (void)utcMs, (void)clockSuspect;
    }
    // The line's port opened (device: what its name led to) or was lost.
    virtual void lineChanged(bool open, const QString &device) { (void)open, (void)device; }
};

class PollingLoop {
public:
    // A clock a little behind the newest reading is a correction, not a doubt.
    static constexpr qint64 kClockSlackMs = 1000;

    // resolvePort gives the device the configured port name leads to now. `port` is the configured
    // line (line/LineFor.h), a scripted one in tests; its calls fail with DeviceGone while it is
    // closed.
    PollingLoop(const config::MonitorConfig &config, std::function<QString()> resolvePort,
                ::line::Line &port, store::StoreKeeper &keeper, LoopClock &clock,
                std::function<void(const QString &)> log, std::function<bool()> stopRequested);

    // Optional; set before run().
    void setObserver(LoopObserver *observer) { m_observer = observer; }
    // The earliest time (UTC ms) the wall clock may plausibly say: before it, it is suspect.
    void setEarliestPlausibleMs(qint64 utcMs) { m_earliestPlausibleMs = utcMs; }

    // Until stopRequested(); closes the port at the end.
    void run();

private:
    void tryOpen();
    void handle(const Event &event, qint64 utcMs);
    void keep(const Event &event, qint64 utcMs);
    void lineHeard(LineSilence::Change change, const QString &lastFault);
    bool clockSuspect(qint64 utcMs);
    QString sensorText(std::size_t sensor) const;

    const config::MonitorConfig &m_config;
    std::function<QString()> m_resolvePort;
    ::line::Line &m_port;
    store::StoreKeeper &m_keeper;
    LoopClock &m_clock;
    std::function<void(const QString &)> m_log;
    std::function<bool()> m_stopRequested;
    LoopObserver *m_observer = nullptr;
    master::SensorMaster m_master;
    Scheduler m_scheduler;

    qint64 m_nextOpenMs = 0;
    bool m_everOpened = false;
    QString m_lastDevice;
    ::line::OpenFailure m_lastOpenFailure = ::line::OpenFailure::None;
    QString m_lastOpenMessage;

    std::vector<bool> m_answered;     // per sensor: answered at least once since the start
    std::vector<QString> m_lastFault; // per sensor: the text of its last failure
    LineSilence m_silence;

    enum class ClockDoubt { None, BeforeBuild, BehindStore };
    qint64 m_earliestPlausibleMs = 0;
    qint64 m_newestTrustedMs = 0; // the newest reading's time under a trusted clock
    ClockDoubt m_clockDoubt = ClockDoubt::None;
};

} // namespace monitor
