#include "monitor/PollingLoop.h"

#include "line/LineAddress.h"
#include "line/Reopen.h"
#include "monitor/StoreAside.h"

#include <QDateTime>
#include <QFileInfo>
#include <QStringList>
#include <QThread>
#include <algorithm>
#include <limits>
#include <utility>

namespace monitor {

namespace {

std::vector<Sensor> sensorsOf(const MonitorConfig &config) {
    std::vector<Sensor> sensors;
    for (const SensorConfig &s : config.sensors)
        sensors.push_back({s.name, std::uint8_t(s.address), s.intervalMs});
    return sensors;
}

} // namespace

SystemLoopClock::SystemLoopClock() {
    m_monotonic.start();
}

qint64 SystemLoopClock::nowMs() const {
    return m_monotonic.elapsed();
}

qint64 SystemLoopClock::utcMs() const {
    return QDateTime::currentMSecsSinceEpoch();
}

void SystemLoopClock::sleepMs(qint64 ms) {
    if (ms > 0)
        QThread::msleep(static_cast<unsigned long>(ms));
}

PollingLoop::PollingLoop(const MonitorConfig &config, std::function<QString()> resolvePort,
                         ::line::Line &port, ReadingStore &store, LoopClock &clock,
                         std::function<void(const QString &)> log,
                         std::function<bool()> stopRequested)
    : m_config(config), m_resolvePort(std::move(resolvePort)), m_port(port), m_store(store),
      m_clock(clock), m_log(std::move(log)), m_stopRequested(std::move(stopRequested)),
      m_master(port, {config.line.timeoutMs, config.line.retries}),
      m_scheduler(m_master, clock, sensorsOf(config), config.line.offlineAfter),
      m_answered(config.sensors.size(), false), m_lastFault(config.sensors.size()),
      m_lastSeq(config.sensors.size(), 0), m_silence(config.sensors.size()) {}

void PollingLoop::run() {
    constexpr qint64 kNever = std::numeric_limits<qint64>::max();
    m_nextOpenMs = m_clock.nowMs();
    m_lastSyncMs = m_clock.nowMs();
    m_nextStoreCheckMs = m_clock.nowMs() + kSyncEveryMs;
    for (std::size_t k = 0; k < m_config.sensors.size(); ++k)
        m_lastSeq[k] = std::max<qint64>(0, m_store.lastSeq(m_config.sensors[k].name));
    m_lastId = std::max<qint64>(0, m_store.lastId());
    m_newestTrustedMs = std::max<qint64>(0, m_store.newestTimeMs());
    clockSuspect(m_clock.utcMs());
    prune();
    m_nextPruneMs = m_clock.nowMs() + kPruneEveryMs;

    while (!m_stopRequested()) {
        qint64 now = m_clock.nowMs();
        if (!m_port.isOpen() && now >= m_nextOpenMs)
            tryOpen();
        if (m_unsynced && now - m_lastSyncMs >= kSyncEveryMs) {
            // A failed sync is tried again a second later.
            m_unsynced = !m_store.sync();
            if (m_unsynced)
                storeFailed(
                    QStringLiteral("cannot put the rows on the disk: %1").arg(m_store.lastError()));
            else
                storeWorks();
            m_lastSyncMs = now;
            // A busy line fills a small store long before the hourly pruning.
            if (!m_unsynced && storeNearlyFull())
                prune();
        }
        if (now >= m_nextPruneMs) {
            prune();
            m_nextPruneMs = now + kPruneEveryMs;
        }
        if (now >= m_nextStoreCheckMs) {
            checkStore();
            m_nextStoreCheckMs = m_clock.nowMs() + kSyncEveryMs;
        }

        now = m_clock.nowMs();
        const qint64 untilDue = m_scheduler.msUntilDue();
        if (m_port.isOpen() && untilDue == 0) {
            // The poll starts now: its row carries this wall-clock time.
            const qint64 utc = m_clock.utcMs();
            const std::vector<Event> events = m_scheduler.pollNext();
            for (const Event &event : events) {
                if (event.kind == EventKind::Failure &&
                    event.fault.failure == master::Failure::Stopped)
                    break; // told to end: not a poll's result
                handle(event, utc);
            }
            continue;
        }

        qint64 wakeAt = kNever;
        if (m_port.isOpen())
            wakeAt = untilDue < 0 ? kNever : now + untilDue;
        else
            wakeAt = m_nextOpenMs;
        if (m_unsynced)
            wakeAt = std::min(wakeAt, m_lastSyncMs + kSyncEveryMs);
        wakeAt = std::min({wakeAt, m_nextPruneMs, m_nextStoreCheckMs});
        m_clock.sleepMs(std::clamp<qint64>(wakeAt - now, 0, ::line::kStopSliceMs));
    }
    m_port.close();
    if (m_unsynced)
        m_store.sync();
}

void PollingLoop::tryOpen() {
    const QString name = m_config.line.port;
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
        m_lastOpenFailure = ::line::OpenFailure::None;
        return;
    }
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
    const SensorConfig &s = m_config.sensors.at(sensor);
    return QStringLiteral("sensor %1 (address %2)").arg(s.name).arg(s.address);
}

void PollingLoop::handle(const Event &event, qint64 utcMs) {
    switch (event.kind) {
    case EventKind::Reading:
        if (!m_answered[event.sensor]) {
            m_answered[event.sensor] = true;
            m_log(sensorText(event.sensor) + QStringLiteral(" online"));
            if (m_observer)
                m_observer->availabilityChanged(m_config.sensors.at(event.sensor).name, true);
        }
        keep(event, utcMs);
        lineHeard(m_silence.answered(), {});
        break;
    case EventKind::Failure:
        m_lastFault[event.sensor] = event.fault.text();
        keep(event, utcMs);
        // The sensor's own exception is an answer; a lost port is logged as such.
        if (event.fault.failure == master::Failure::Exception)
            lineHeard(m_silence.answered(), {});
        else if (event.fault.failure != master::Failure::DeviceGone)
            lineHeard(m_silence.failed(event.sensor, event.atMs, m_clock.nowMs()),
                      event.fault.text());
        if (event.fault.failure == master::Failure::DeviceGone) {
            m_port.close();
            m_log(::line::reopen::goneText(m_config.line.port, m_lastDevice));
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

void PollingLoop::keep(const Event &event, qint64 utcMs) {
    const Sensor &sensor = m_scheduler.sensors().at(event.sensor);
    std::optional<SensorRecord> record;
    QString errorText;
    if (event.kind == EventKind::Reading)
        record = event.record;
    else
        errorText = event.fault.text();
    QString failure;
    qint64 id = 0;
    AppendOptions options;
    options.leastSeq = m_lastSeq[event.sensor] + 1;
    options.clockSuspect = clockSuspect(utcMs);
    auto seq = m_store.append(utcMs, sensor.name, sensor.address, record, errorText, &failure, &id,
                              options);
    if (!seq && m_store.corrupt()) {
        // The row goes into the new store rather than being lost.
        renewStore(StoreLoss::Damaged, failure);
        seq = m_store.append(utcMs, sensor.name, sensor.address, record, errorText, &failure, &id,
                             options);
    }
    if (seq) {
        m_lastSeq[event.sensor] = *seq;
        m_lastId = std::max(m_lastId, id);
        if (!options.clockSuspect)
            m_newestTrustedMs = std::max(m_newestTrustedMs, utcMs);
        storeWorks();
        m_unsynced = true;
        if (record && m_observer) {
            StoredReading row;
            row.id = id;
            row.timeMs = utcMs;
            row.sensor = sensor.name;
            row.address = sensor.address;
            row.seq = *seq;
            row.record = record;
            row.clockSuspect = options.clockSuspect;
            m_observer->readingStored(row);
        }
    } else {
        // Its seq is used up: the consumers see the gap.
        m_lastSeq[event.sensor] = options.leastSeq;
        ++m_rowsLost;
        storeFailed(QStringLiteral("cannot store a row: %1").arg(failure));
    }
}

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

void PollingLoop::checkStore() {
    if (!m_store.isOpen()) {
        renewStore(StoreLoss::Replaced, {}); // a new store could not be made: tried again
        return;
    }
    if (m_store.corrupt() || (m_observer && m_observer->storeFoundCorrupt()))
        renewStore(StoreLoss::Damaged, m_store.corrupt() ? m_store.lastError() : QString());
    else if (!m_store.stillAtPath())
        renewStore(StoreLoss::Replaced, {});
}

void PollingLoop::renewStore(StoreLoss loss, const QString &why) {
    const QString path = m_config.store.path;
    const bool wasOpen = m_store.isOpen();
    if (wasOpen) {
        if (loss == StoreLoss::Damaged)
            m_log(
                QStringLiteral("store %1 is damaged (%2); it is kept aside for recovery and a new "
                               "one made")
                    .arg(path, why.isEmpty() ? QStringLiteral("found by the publishing") : why));
        else
            m_log(QStringLiteral("store %1 was removed or replaced while in use (the rows it "
                                 "held since then are gone); a new one is made")
                      .arg(path));
    }
    QString aside;
    QString error;
    const auto swap = [&] {
        m_store.closeKeepingFiles();
        // A damaged store is kept for recovery. After a removal the old -wal and -shm may be
        // left: they must not be read into the new file, and are kept too.
        if (loss == StoreLoss::Damaged ||
            (!QFileInfo::exists(path) && (QFileInfo::exists(path + QStringLiteral("-wal")) ||
                                          QFileInfo::exists(path + QStringLiteral("-shm"))))) {
            aside = keepStoreAside(path,
                                   loss == StoreLoss::Damaged ? QStringLiteral("damaged")
                                                              : QStringLiteral("removed"),
                                   m_clock.utcMs(), &error);
            if (aside.isEmpty())
                return;
        }
        auto fresh = ReadingStore::open(path, ReadingStore::Mode::ReadWrite, &error);
        if (fresh && !fresh->raiseIdFloor(m_lastId)) {
            error = fresh->lastError();
            fresh.reset();
        }
        if (fresh)
            m_store.takeOver(std::move(fresh));
    };
    if (m_observer)
        m_observer->renewStore(swap);
    else
        swap();
    if (wasOpen && loss == StoreLoss::Damaged && !aside.isEmpty())
        m_log(QStringLiteral("store %1 kept aside as %2 for recovery; its unpublished readings "
                             "stay there")
                  .arg(path, aside));
    if (m_store.isOpen()) {
        m_log(QStringLiteral("store %1 made anew; each sensor's seq goes on").arg(path));
        m_unsynced = false;
    } else if (wasOpen) {
        storeFailed(QStringLiteral("cannot make a new store: %1").arg(error));
    }
}

void PollingLoop::storeFailed(const QString &what) {
    if (m_storeFailing)
        return;
    m_storeFailing = true;
    m_log(QStringLiteral("store %1: %2; polling goes on").arg(m_config.store.path, what));
}

void PollingLoop::storeWorks() {
    if (!m_storeFailing)
        return;
    m_storeFailing = false;
    m_log(QStringLiteral("store %1 works again (%2 row(s) lost)")
              .arg(m_config.store.path, QString::number(m_rowsLost)));
    m_rowsLost = 0;
}

qint64 PollingLoop::maxBytes() const {
    return qint64(m_config.store.maxMb) * 1024 * 1024;
}

// Checked once a second: the last 5% of max_mb leave room for the rows of that second, even on
// a busy line with a small store.
bool PollingLoop::storeNearlyFull() const {
    return m_store.usedBytes() > maxBytes() / 20 * 19;
}

void PollingLoop::prune() {
    // A store near its limit is cut to 85% of it, so that the next cut (and its log line) is a
    // good while off rather than at every second's rows.
    const qint64 limit = storeNearlyFull() ? maxBytes() / 20 * 17 : maxBytes();
    // A suspect clock's "old" means nothing: only the size limit applies meanwhile.
    const qint64 now = m_clock.utcMs();
    const int keepDays = clockSuspect(now) ? 0 : m_config.store.keepDays;
    const PruneCount count =
        m_store.prune(now, keepDays, limit, /*keepUnpublished=*/m_config.mqtt.has_value());
    // Told once when pruning begins to fail and once when it works again, not every second.
    if (!count.error.isEmpty() && m_pruneFailure.isEmpty())
        m_log(QStringLiteral("store %1: cannot prune: %2; the store may outgrow its limits")
                  .arg(m_config.store.path, count.error));
    else if (count.error.isEmpty() && !m_pruneFailure.isEmpty())
        m_log(QStringLiteral("store %1 prunes again").arg(m_config.store.path));
    m_pruneFailure = count.error;
    // Names the limits that took rows, and only those.
    QStringList causes;
    if (count.byAge > 0)
        causes << QStringLiteral("%1 older than %2 days").arg(count.byAge).arg(keepDays);
    if (count.bySize > 0)
        causes << QStringLiteral("%1 to keep the store under %2 MB")
                      .arg(count.bySize)
                      .arg(m_config.store.maxMb);
    if (count.total() > 0)
        m_log(QStringLiteral("pruned %1 row(s): %2")
                  .arg(count.total())
                  .arg(causes.join(QStringLiteral(", "))));
    if (count.unpublished > 0 && m_observer)
        m_observer->unpublishedPruned(count.unpublished);
}

} // namespace monitor
