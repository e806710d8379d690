#include "store/StoreKeeper.h"

#include "store/StoreAside.h"

#include <QFileInfo>
#include <algorithm>
#include <limits>
#include <utility>

namespace store {

StoreKeeper::StoreKeeper(KeeperSettings settings, std::function<void(const QString &)> log,
                         std::function<qint64()> utcMs)
    : m_settings(std::move(settings)), m_log(std::move(log)), m_utcMs(std::move(utcMs)) {}

bool StoreKeeper::lock(QString *error) {
    m_lock = StoreLock::acquire(m_settings.path, error);
    return m_lock != nullptr;
}

// quick_check reads every page but skips matching the indexes against their tables, the bulk of a
// full integrity_check; a 540 MB store took 6 s with the file in the page cache, 25 s from the disk
// (on a busy 2-core machine).
bool StoreKeeper::open(QString *error) {
    bool corrupt = false;
    m_owned = ReadingStore::open(m_settings.path, ReadingStore::Mode::ReadWrite, error, &corrupt);
    m_store = m_owned.get();
    if (!m_store && !corrupt)
        return false;
    const QString damage = m_store ? m_store->quickCheck() : *error;
    if (m_store && damage == QLatin1String("ok"))
        return true;
    // What can still be read of the counters: the new store goes on from them.
    if (m_store) {
        m_lastId = std::max<qint64>(0, m_store->lastId());
        for (const QString &sensor : std::as_const(m_settings.sensors))
            m_lastSeq[sensor] = std::max<qint64>(0, m_store->lastSeq(sensor));
    }
    return renew(Loss::Damaged, damage, error);
}

void StoreKeeper::start(qint64 nowMs) {
    m_lastSyncMs = nowMs;
    m_nextCheckMs = nowMs + kSyncEveryMs;
    for (const QString &sensor : std::as_const(m_settings.sensors))
        m_lastSeq[sensor] = std::max({m_lastSeq.value(sensor), m_store->lastSeq(sensor), 0LL});
    m_lastId = std::max({m_lastId, m_store->lastId(), 0LL});
    prune();
    m_nextPruneMs = nowMs + kPruneEveryMs;
}

Appended StoreKeeper::append(const StoredReading &reading) {
    const qint64 leastSeq = m_lastSeq.value(reading.sensor) + 1;
    Appended appended = m_store->writer().append(reading, leastSeq);
    // The row goes into the new store rather than being lost.
    if (!appended && m_store->corrupt() && renew(Loss::Damaged, appended.failure))
        appended = m_store->writer().append(reading, leastSeq);
    if (appended) {
        m_lastSeq[reading.sensor] = appended.row->seq;
        m_lastId = std::max(m_lastId, appended.row->id);
        works();
        m_unsynced = true;
    } else {
        // Its seq is used up: the consumers see the gap.
        m_lastSeq[reading.sensor] = leastSeq;
        ++m_rowsLost;
        failed(QStringLiteral("cannot store a row: %1").arg(appended.failure));
    }
    return appended;
}

void StoreKeeper::tend(qint64 nowMs) {
    if (m_unsynced && nowMs - m_lastSyncMs >= kSyncEveryMs) {
        // A failed sync is tried again a second later.
        m_unsynced = !m_store->writer().sync();
        if (m_unsynced)
            failed(QStringLiteral("cannot put the rows on the disk: %1").arg(m_store->lastError()));
        else
            works();
        m_lastSyncMs = nowMs;
        // A busy line fills a small store long before the hourly pruning.
        if (!m_unsynced && nearlyFull())
            prune();
    }
    if (nowMs >= m_nextPruneMs) {
        prune();
        m_nextPruneMs = nowMs + kPruneEveryMs;
    }
    if (nowMs >= m_nextCheckMs) {
        check();
        m_nextCheckMs = nowMs + kSyncEveryMs;
    }
}

qint64 StoreKeeper::nextDueMs() const {
    qint64 due = std::min(m_nextPruneMs, m_nextCheckMs);
    if (m_unsynced)
        due = std::min(due, m_lastSyncMs + kSyncEveryMs);
    return due;
}

void StoreKeeper::finish() {
    if (m_unsynced)
        m_store->writer().sync();
    m_unsynced = false;
}

void StoreKeeper::check() {
    if (!m_store->isOpen()) {
        renew(Loss::Replaced, {}); // a new store could not be made: tried again
        return;
    }
    if (m_store->corrupt() || (m_observer && m_observer->storeFoundCorrupt()))
        renew(Loss::Damaged, m_store->corrupt() ? m_store->lastError() : QString());
    else if (!m_store->stillAtPath())
        renew(Loss::Replaced, {});
}

bool StoreKeeper::renew(Loss loss, QString why, QString *error) {
    const QString &path = m_settings.path;
    // Told once: a store that could not be made anew is tried again every second, quietly.
    const bool told = m_store && !m_store->isOpen();
    if (!told && loss == Loss::Damaged) {
        why.replace(QLatin1Char('\n'), QStringLiteral("; "));
        if (why.size() > 300)
            why = why.left(300) + QStringLiteral("...");
        m_log(QStringLiteral("store %1 is damaged (%2); it is kept aside for recovery and a new "
                             "one made")
                  .arg(path, why.isEmpty() ? QStringLiteral("found by the publishing") : why));
    } else if (!told) {
        m_log(QStringLiteral("store %1 was removed or replaced while in use (the rows it held "
                             "since then are gone); a new one is made")
                  .arg(path));
    }
    if (m_store)
        m_store->closeKeepingFiles();
    QString failure;
    // A damaged store is kept for recovery. After a removal the old -wal and -shm may be left:
    // they must not be read into the new file, and are kept too.
    if (loss == Loss::Damaged ||
        (!QFileInfo::exists(path) && (QFileInfo::exists(path + QStringLiteral("-wal")) ||
                                      QFileInfo::exists(path + QStringLiteral("-shm"))))) {
        const QString tag =
            loss == Loss::Damaged ? QStringLiteral("damaged") : QStringLiteral("removed");
        const QString aside = keepStoreAside(path, tag, m_utcMs(), &failure);
        if (!aside.isEmpty() && !told && loss == Loss::Damaged)
            m_log(QStringLiteral("store %1 kept aside as %2 for recovery; its unpublished "
                                 "readings stay there")
                      .arg(path, aside));
    }
    std::unique_ptr<ReadingStore> fresh;
    if (failure.isEmpty())
        fresh = ReadingStore::open(path, ReadingStore::Mode::ReadWrite, &failure);
    if (fresh) {
        bool raised = fresh->writer().raiseIdFloor(m_lastId);
        for (auto s = m_lastSeq.cbegin(); raised && s != m_lastSeq.cend(); ++s)
            raised = s.value() <= 0 || fresh->writer().raiseLastSeq(s.key(), s.value());
        if (!raised) {
            failure = fresh->lastError();
            fresh.reset();
        }
    }
    if (!fresh) {
        if (error)
            *error = failure;
        // At the start the owner tells it (error given); while running it is a failing store.
        if (!told && m_store && !error)
            failed(QStringLiteral("cannot make a new store: %1").arg(failure));
        return false;
    }
    if (m_store) {
        m_store->takeOver(std::move(fresh));
    } else {
        m_owned = std::move(fresh);
        m_store = m_owned.get();
    }
    m_log(QStringLiteral("store %1 made anew; each sensor's seq goes on").arg(path));
    m_unsynced = false;
    if (m_observer)
        m_observer->storeRenewed();
    return true;
}

void StoreKeeper::failed(const QString &what) {
    if (m_failing)
        return;
    m_failing = true;
    m_log(QStringLiteral("store %1: %2; polling goes on").arg(m_settings.path, what));
}

void StoreKeeper::works() {
    if (!m_failing)
        return;
    m_failing = false;
    m_log(QStringLiteral("store %1 works again (%2 row(s) lost)")
              .arg(m_settings.path, QString::number(m_rowsLost)));
    m_rowsLost = 0;
}

qint64 StoreKeeper::maxBytes() const {
    return qint64(m_settings.maxMb) * 1024 * 1024;
}

// Checked once a second: the last 5% of max_mb leave room for the rows of that second, even on
// a busy line with a small store.
bool StoreKeeper::nearlyFull() const {
    return m_store->usedBytes() > maxBytes() / 20 * 19;
}

void StoreKeeper::prune() {
    // A store near its limit is cut to 85% of it, so that the next cut (and its log line) is a
    // good while off rather than at every second's rows.
    const qint64 limit = nearlyFull() ? maxBytes() / 20 * 17 : maxBytes();
    // A suspect clock's "old" means nothing: only the size limit applies meanwhile.
    const qint64 now = m_utcMs();
    const int keepDays = m_suspect && m_suspect(now) ? 0 : m_settings.keepDays;
    const PruneCount count =
        m_store->writer().prune(now, keepDays, limit, m_settings.keepUnpublished);
    // Told once when pruning begins to fail and once when it works again, not every second.
    if (!count.error.isEmpty() && m_pruneFailure.isEmpty())
        m_log(QStringLiteral("store %1: cannot prune: %2; the store may outgrow its limits")
                  .arg(m_settings.path, count.error));
    else if (count.error.isEmpty() && !m_pruneFailure.isEmpty())
        m_log(QStringLiteral("store %1 prunes again").arg(m_settings.path));
    m_pruneFailure = count.error;
    // Names the limits that took rows, and only those.
    QStringList causes;
    if (count.byAge > 0)
        causes << QStringLiteral("%1 older than %2 days").arg(count.byAge).arg(keepDays);
    if (count.bySize > 0)
        causes << QStringLiteral("%1 to keep the store under %2 MB")
                      .arg(count.bySize)
                      .arg(m_settings.maxMb);
    if (count.total() > 0)
        m_log(QStringLiteral("pruned %1 row(s): %2")
                  .arg(count.total())
                  .arg(causes.join(QStringLiteral(", "))));
    if (count.unpublished > 0 && m_observer)
        m_observer->unpublishedPruned(count.unpublished);
}

} // namespace store
