#pragma once
// The one keeper of a running monitor's store, in the polling thread: everything of the store's
// life but the rows themselves.
// - One writer per store: the lock beside it (StoreLock.h), taken before anything else.
// - Opened with quick_check: a damaged store is logged, moved aside for recovery (StoreAside.h)
//   and made anew, at the start as while running.
// - Looked at once a second: found damaged (by a statement of the writer, or of the publishing's
//   own connection, which its observer reports), or no longer the file at its path (removed or
//   replaced), it is let go, a damaged one moved aside, and a new one made at the path. Each
//   sensor's seq goes on from the keeper's own count, and the ids from the highest given, so no
//   consumer sees one again; a row the store could not take uses up its seq, a gap the consumers
//   can see. The observer is told of the new store, to follow it with its own connection.
// - Rows reach the disk at least once a second (a checkpoint) while they come, even when polls
//   are rare; old rows are pruned at the start, every hour and whenever the store comes near
//   max_mb; by age only under a trusted clock.
// - The log gets one line per change: the store failing (once per episode) and writing again,
//   rows pruned, pruning failing and working again, a store damaged, replaced and made anew.
#include "store/ReadingStore.h"
#include "store/StoreLock.h"
#include "store/Writer.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <functional>
#include <memory>

namespace store {

struct KeeperSettings {
    QString path;
    int keepDays = 0; // 0: no limit by age
    int maxMb = 0;    // 0: no limit by size
    // By age, readings not yet published stay (the monitor publishes).
    bool keepUnpublished = false;
    QStringList sensors; // whose seqs go on into a store made anew
};

// What the keeper tells the other user of the store, the publishing with a connection of its
// own. Called in the keeper's thread, but for storeFoundCorrupt().
class KeeperObserver {
public:
    virtual ~KeeperObserver() = default;
    // The other connection found the store damaged. Any thread.
    virtual bool storeFoundCorrupt() const { return false; }
    // A new store was made at the path, the old one's files moved aside or gone: the other
    // connection still leads to the old file, and is to be let go (without a checkpoint) and
    // opened again before it hands out a row stored after this call.
    virtual void storeRenewed() {}
    // Pruning dropped this many rows the broker had not acknowledged (none: not called).
    virtual void unpublishedPruned(qint64 count) { Q_UNUSED(count); }
};

class StoreKeeper {
public:
    static constexpr qint64 kSyncEveryMs = 1000;
    static constexpr qint64 kPruneEveryMs = 3600000;

    // utcMs: the wall clock, for the names of files moved aside and the pruning by age.
    StoreKeeper(KeeperSettings settings, std::function<void(const QString &)> log,
                std::function<qint64()> utcMs);

    // Takes the store's lock; false with *error set when another monitor holds it.
    bool lock(QString *error);
    // Opens the store, checked; a damaged one is set aside and a new one made. False with
    // *error set when no store can be had (a file that is sound but no store stays untouched).
    bool open(QString *error);
    // A store the owner opened and keeps (tests), in place of open(); made anew in place.
    void use(ReadingStore &store) { m_store = &store; }
    ReadingStore &store() { return *m_store; }

    // Optional; set before start().
    void setObserver(KeeperObserver *observer) { m_observer = observer; }
    // Whether the wall clock is doubted at a time: pruning by age waits while it is.
    void setClockCheck(std::function<bool(qint64 utcMs)> suspect) {
        m_suspect = std::move(suspect);
    }

    // The counters read from the store and the first prune; nowMs on the owner's monotonic clock.
    void start(qint64 nowMs);
    // Appends a poll's row (StoredReading::polled) with the sensor's next seq; into a store made
    // anew when the store turns out damaged.
    Appended append(const StoredReading &reading);
    // Syncs, prunes and checks the store when due.
    void tend(qint64 nowMs);
    // When tend() has something to do next.
    qint64 nextDueMs() const;
    // At the end: the rows not yet on the disk are put there.
    void finish();

private:
    enum class Loss { Damaged, Replaced };
    void check();
    bool renew(Loss loss, QString why, QString *error = nullptr);
    void prune();
    qint64 maxBytes() const;
    bool nearlyFull() const;
    void failed(const QString &what);
    void works();

    KeeperSettings m_settings;
    std::function<void(const QString &)> m_log;
    std::function<qint64()> m_utcMs;
    std::function<bool(qint64)> m_suspect;
    KeeperObserver *m_observer = nullptr;
    std::unique_ptr<StoreLock> m_lock;
    std::unique_ptr<ReadingStore> m_owned; // the store open() opened
    ReadingStore *m_store = nullptr;

    QHash<QString, qint64> m_lastSeq; // per sensor: the last seq given (stored or used up)
    qint64 m_lastId = 0;              // the highest row id given
    bool m_failing = false;
    qint64 m_rowsLost = 0;
    QString m_pruneFailure; // the last prune's error, empty when it ran through
    bool m_unsynced = false;
    qint64 m_lastSyncMs = 0;
    qint64 m_nextPruneMs = 0;
    qint64 m_nextCheckMs = 0;
};

} // namespace store
