#pragma once
// The writing side of a store's connection: a poll's row appended and committed before append()
// returns (so a killed process loses none), the WAL put on the disk (sync), and the pruning:
// rows older than a number of days (but for readings not yet published) and then the oldest
// rows until the data fit in a number of bytes. When to sync and when to prune is the keeper's
// (StoreKeeper.h).
#include "store/StoredReading.h"

#include <QString>
#include <QtGlobal>
#include <memory>
#include <optional>

namespace store {

class ReadingStore;

// What append() came to: the row as stored (its id and seq given), or why nothing was.
struct Appended {
    std::optional<StoredReading> row;
    QString failure;
    explicit operator bool() const { return row.has_value(); }
};

struct PruneCount {
    qint64 byAge = 0;
    qint64 bySize = 0;
    qint64 unpublished = 0; // of those, rows with values the broker had not acknowledged
    // Why a limit could not be applied (its rows stay); empty when the prune ran through.
    QString error;
    qint64 total() const { return byAge + bySize; }
};

class Writer {
public:
    explicit Writer(ReadingStore &store);
    ~Writer();
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    // Adds one poll's row (StoredReading::polled), committed when this returns. Its seq is one
    // more than the sensor's last, and at least leastSeq: the owner's count when a seq was used
    // up by a row the store could not take, or the store is new under a running monitor.
    Appended append(const StoredReading &reading, qint64 leastSeq = 0);

    // Puts the committed rows on the disk (a checkpoint of the WAL). False on failure.
    bool sync();

    // Drops the rows older than keepDays before nowMs (UTC milliseconds), then the oldest rows
    // until the data take at most maxBytes, and hands the freed pages back to the file system.
    // keepDays or maxBytes of 0 or less leave that limit out.
    // By age, rows with values not yet published stay when keepUnpublished is set (a clock set
    // ahead must not cost a reading on its way to the broker); the size limit takes any.
    // A failed step rolls back and sets error; the counts hold what the steps before it took.
    PruneCount prune(qint64 nowMs, int keepDays, qint64 maxBytes, bool keepUnpublished = true);

    // New rows get ids above lastId, and the sensor's seqs go on above lastSeq: a store made in
    // place of another goes on from its ids and seqs.
    bool raiseIdFloor(qint64 lastId);
    bool raiseLastSeq(const QString &sensor, qint64 lastSeq);

    // Finalizes the kept statements (before the connection closes); made again at the next row.
    void release();

private:
    ReadingStore &m_store;
    // append()'s statements, prepared at its first row and kept: parsing them again at every
    // row was a fifth of the monitor's CPU.
    struct AppendStatements;
    std::unique_ptr<AppendStatements> m_append;
};

} // namespace store
