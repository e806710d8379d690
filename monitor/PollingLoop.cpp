/*
 * Runs the monitor's single-threaded poll loop: it opens and reopens the line, polls each sensor
 * when the scheduler says it is due, and stores every result through the StoreKeeper. It logs
 * sensor, line and clock state changes and informs an optional observer. Per-sensor state
 * (m_answered, m_lastFault, m_silence) is indexed by the sensor's position in the config, which
 * the scheduler keeps. The wall clock is judged plausible or suspect, and rows written while it is
 * suspect are marked. The keeper asks clockSuspect before pruning by age.
 */
#include "monitor/PollingLoop.h"

#include "line/LineAddress.h"
#include "line/Reopen.h"

#include <QDateTime>
#include <QThread>
#include <algorithm>
#include <limits>
#include <utility>

namespace monitor {

namespace {

// Keeps the config's order, so scheduler index i is config.sensors[i]; the address fits a byte
// because the config limits it to a Modbus station number.
std::vector<Sensor> sensorsOf(const config::MonitorConfig &config) {
    std::vector<Sensor> sensors;
    for (const config::SensorConfig &s : config.sensors)
        sensors.push_back({s.name, std::uint8_t(s.address), s.intervalMs});
    return sensors;
}

} // namespace

// The monotonic timer starts here, so nowMs counts from construction and never jumps with the wall
// clock.
SystemLoopClock::SystemLoopClock() {
    m_monotonic.start();
}

qint64 SystemLoopClock::nowMs() const {
    return m_monotonic.elapsed();
}

qint64 SystemLoopClock::utcMs() const {
    return QDateTime::currentMSecsSinceEpoch();
}

// Zero or negative waits return at once, so a deadline already past costs no sleep.
void SystemLoopClock::sleepMs(qint64 ms) {
    if (ms > 0)
        QThread::msleep(static_cast<unsigned long>(ms));
}

// The per-sensor vectors get one slot per configured sensor, matching the event.sensor indices the
// scheduler reports.
PollingLoop::PollingLoop(const config::MonitorConfig &config, std::function<QString()> resolvePort,
                         ::line::Line &port, store::StoreKeeper &keeper, LoopClock &clock,
                         std::function<void(const QString &)> log,
                         std::function<bool()> stopRequested)
    : m_config(config), m_resolvePort(std::move(resolvePort)), m_port(port), m_keeper(keeper),
      m_clock(clock), m_log(std::move(log)), m_stopRequested(std::move(stopRequested)),
      m_master(port, {config.line.timeoutMs, config.line.retries}),
      m_scheduler(m_master, clock, sensorsOf(config), config.line.offlineAfter),
      m_answered(config.sensors.size(), false), m_lastFault(config.sensors.size()),
      m_silence(config.sensors.size()) {
    // Pruning by age waits for a trusted clock.
    m_keeper.setClockCheck([this](qint64 utcMs) { return clockSuspect(utcMs); });
}

void PollingLoop::run() {
    constexpr qint64 kNever = std::numeric_limits<qint64>::max();
    // The first open is attempted on the first pass, with no wait.
    m_nextOpenMs = m_clock.nowMs();
    // The newest stored time seeds the trusted mark; an empty store's value is clamped to 0.
    m_newestTrustedMs = std::max<qint64>(0, m_keeper.store().newestTimeMs());
    // Called for its side effects: a wrong clock is logged and m_clockDoubt set before the keeper
    // starts.
    clockSuspect(m_clock.utcMs());
    m_keeper.start(m_clock.nowMs());

    while (!m_stopRequested()) {
        qint64 now = m_clock.nowMs();
        if (!m_port.isOpen() && now >= m_nextOpenMs)
            tryOpen();
        m_keeper.tend(now);

        now = m_clock.nowMs();
        // 0 means a poll is due now; a negative value means nothing is scheduled and is treated as
        // never below.
        const qint64 untilDue = m_scheduler.msUntilDue();
        if (m_port.isOpen() && untilDue == 0) {
            // The poll starts now: its row carries this wall-clock time.
            const qint64 utc = m_clock.utcMs();
            const std::vector<Event> events = m_scheduler.pollNext();
            for (const Event &event : events) {
                // A Stopped failure drops the rest of this batch; the loop's condition then sees
                // the stop request.
                if (event.kind == EventKind::Failure &&
                    event.fault.failure == master::Failure::Stopped)
                    break; // told to end: not a poll's result
                handle(event, utc);
            }
            // Loops back without sleeping, so another sensor already due is polled next.
            continue;
        }

        // Example: open port, now 1000, untilDue 250, keeper due at 1100; wakeAt is 1100, so the
        // sleep is 100 ms, capped at kStopSliceMs so stop requests are noticed.
        qint64 wakeAt = kNever;
        if (m_port.isOpen())
            wakeAt = untilDue < 0 ? kNever : now + untilDue;
        else
            wakeAt = m_nextOpenMs;
        wakeAt = std::min(wakeAt, m_keeper.nextDueMs());
        m_clock.sleepMs(std::clamp<qint64>(wakeAt - now, 0, ::line::kStopSliceMs));
    }
    // The port is closed before the keeper finishes its last writes.
    m_port.close();
    m_keeper.finish();
}

void PollingLoop::tryOpen() {
    const QString name = m_config.line.port;
    // The port name is resolved again on each attempt; the first success logs the baud (none for a
    // gateway), and later ones log the return.
    const ::line::OpenResult r = m_port.open(m_resolvePort(), m_config.line.baud);
    if (r.ok()) {
        if (!m_everOpened)
            m_log(::line::looksLikeGateway(name)
                      ? QStringLiteral("port %1 opened")
                            .arg(::line::reopen::shown(name, m_port.device()))
                      : QStringLiteral("port %1 opened at %2 baud")
                            .arg(::line::reopen::shown(name, m_port.device()),
                                 QString::number(m_config.line.baud)));
        else
            m_log(::line::reopen::backText(name, m_lastDevice, m_port.device()));
        m_everOpened = true;
        m_lastDevice = m_port.device();
        if (m_observer)
            m_observer->lineChanged(true, m_lastDevice);
        m_lastOpenFailure = ::line::OpenFailure::None;
        return;
    }
    // After a failure, the next try is one reopen interval away; the same failure repeated is not
    // logged again.
    m_nextOpenMs = m_clock.nowMs() + ::line::reopen::kEveryMs;
    // One line per change: a port that stays missing is not reported every second.
    if (r.failure == m_lastOpenFailure)
        return;
    m_lastOpenFailure = r.failure;
    // The message names the port and says what is wrong: missing, busy (held by another
    // program), no permission.
    m_log(QStringLiteral("port %1; trying it every second").arg(r.message));
}

QString PollingLoop::sensorText(std::size_t sensor) const {
    const config::SensorConfig &s = m_config.sensors.at(sensor);
    return QStringLiteral("sensor %1 (address %2)").arg(s.name).arg(s.address);
}

void PollingLoop::handle(const Event &event, qint64 utcMs) {
    switch (event.kind) {
    case EventKind::Reading:
        // "online" is logged once, on a sensor's first answer since start; later returns come as
        // CameBack.
        if (!m_answered[event.sensor]) {
            m_answered[event.sensor] = true;
            m_log(sensorText(event.sensor) + QStringLiteral(" online"));
            if (m_observer)
                m_observer->availabilityChanged(m_config.sensors.at(event.sensor).name, true);
        }
        keep(event, utcMs);
        if (m_observer)
            m_observer->polled(event, utcMs, m_clockDoubt != ClockDoubt::None);
        // Any reading counts as the line answering; m_silence reports only transitions, which
        // lineHeard logs.
        lineHeard(m_silence.answered(), {});
        break;
    case EventKind::Failure:
        // Kept so a later WentOffline message can name the last fault.
        m_lastFault[event.sensor] = event.fault.text();
        keep(event, utcMs);
        if (m_observer)
            m_observer->polled(event, utcMs, m_clockDoubt != ClockDoubt::None);
        // The sensor's own exception is an answer; a lost port is logged as such.
        if (event.fault.failure == master::Failure::Exception)
            lineHeard(m_silence.answered(), {});
        else if (event.fault.failure != master::Failure::DeviceGone)
            lineHeard(m_silence.failed(event.sensor, event.atMs, m_clock.nowMs()),
                      event.fault.text());
        // The port is closed and a reopen is scheduled one interval ahead. Marking the failure as
        // Missing means a missing port stays quiet, while any other open failure is still logged.
        if (event.fault.failure == master::Failure::DeviceGone) {
            m_port.close();
            m_log(::line::reopen::goneText(m_config.line.port, m_lastDevice));
            if (m_observer)
                m_observer->lineChanged(false, {});
            // After a loss a missing port is not news; a busy one is.
            m_lastOpenFailure = ::line::OpenFailure::Missing;
            m_nextOpenMs = m_clock.nowMs() + ::line::reopen::kEveryMs;
        }
        break;
    case EventKind::WentOffline:
        m_log(sensorText(event.sensor) +
              QStringLiteral(" offline after %1 failed polls in a row (%2); tried less often "
                             "until it answers")
                  .arg(event.failuresInRow)
                  .arg(m_lastFault[event.sensor]));
        if (m_observer)
            m_observer->availabilityChanged(m_config.sensors.at(event.sensor).name, false);
        break;
    case EventKind::CameBack:
        m_answered[event.sensor] = true;
        m_log(sensorText(event.sensor) + QStringLiteral(" back online"));
        if (m_observer)
            m_observer->availabilityChanged(m_config.sensors.at(event.sensor).name, true);
        break;
    }
}

void PollingLoop::lineHeard(LineSilence::Change change, const QString &lastFault) {
    switch (change) {
    case LineSilence::Change::Silent:
        // Whole seconds by integer division: 12500 ms shows as 12.
        m_log(QStringLiteral("line %1 not answering: no sensor has answered for %2 s (%3)")
                  .arg(m_config.line.port)
                  .arg(m_silence.failingForMs(m_clock.nowMs()) / 1000)
                  .arg(lastFault));
        break;
    case LineSilence::Change::Answering:
        m_log(QStringLiteral("line %1 answering again").arg(m_config.line.port));
        break;
    case LineSilence::Change::None:
        break;
    }
}

// Every reading or failure becomes one row: a reading carries its record and a failure its text,
// both flagged when the clock is suspect.
void PollingLoop::keep(const Event &event, qint64 utcMs) {
    const Sensor &sensor = m_scheduler.sensors().at(event.sensor);
    const bool reading = event.kind == EventKind::Reading;
    const bool suspect = clockSuspect(utcMs);
    const store::Appended stored = m_keeper.append(store::StoredReading::polled(
        utcMs, sensor.name, sensor.address,
        reading ? std::optional<SensorRecord>(event.record) : std::nullopt,
        reading ? QString() : event.fault.text(), suspect));
    // The trusted mark only rises, and only with rows stored while the clock was trusted.
    if (stored && !suspect)
        m_newestTrustedMs = std::max(m_newestTrustedMs, utcMs);
    if (stored && reading && m_observer)
        m_observer->readingStored(*stored.row);
}

// BeforeBuild is tested first. A clock less than kClockSlackMs behind the newest trusted row still
// counts as trusted. A log line is written only when the doubt changes, and the keeper calls this
// too before pruning.
bool PollingLoop::clockSuspect(qint64 utcMs) {
    ClockDoubt doubt = ClockDoubt::None;
    if (utcMs < m_earliestPlausibleMs)
        doubt = ClockDoubt::BeforeBuild;
    else if (utcMs < m_newestTrustedMs - kClockSlackMs)
        doubt = ClockDoubt::BehindStore;
    if (doubt != m_clockDoubt) {
        const auto stamp = [](qint64 ms) {
            return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
        };
        switch (doubt) {
        case ClockDoubt::BeforeBuild:
            m_log(QStringLiteral("clock suspect: it says %1, before this program was built (%2); "
                                 "readings keep its time, marked clock_suspect, and none is pruned "
                                 "by age until it is right")
                      .arg(stamp(utcMs), stamp(m_earliestPlausibleMs)));
            break;
        case ClockDoubt::BehindStore:
            m_log(
                QStringLiteral("clock suspect: it says %1, before the newest stored reading (%2); "
                               "readings keep its time, marked clock_suspect, and none is pruned "
                               "by age until it is past that")
                    .arg(stamp(utcMs), stamp(m_newestTrustedMs)));
            break;
        case ClockDoubt::None:
            m_log(QStringLiteral("clock trusted again: it says %1").arg(stamp(utcMs)));
            break;
        }
        m_clockDoubt = doubt;
    }
    return doubt != ClockDoubt::None;
}

} // namespace monitor
