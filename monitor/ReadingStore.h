#pragma once
// Every poll of the monitor, one row each, in an SQLite file in WAL mode:
// - a row holds the time (UTC, milliseconds since the epoch), the sensor's name and address, and
//   either the record's values (in the registers' own units: hundredths, raw counts) or the
//   error text;
// - each sensor's rows carry a sequence number, one more per row, kept in the file so it goes on
//   after a restart and after all of a sensor's rows were pruned: a consumer sees gaps and drops
//   duplicates by it;
// - a row is committed before append() returns, so a killed process loses none. The file runs
//   with synchronous=NORMAL: a commit reaches the operating system, not the disk. The WAL is
//   written to disk at every checkpoint, and sync() makes one; append() makes one itself when the
//   last is a second old, and an owner that polls rarely calls sync() once a second. A power cut
//   then loses at most the rows of the last second and never corrupts the file (the WAL's frames
//   carry checksums; a torn tail is dropped at the next open);
// - prune() drops rows older than a number of days (but for readings not yet published) and then
//   the oldest rows until the data fit in a number of bytes, and says how many went, and how many
//   of them were not yet published. An id is never given twice, even after a prune emptied the
//   table;
// - the store is the outbox of the publishing: unpublished() hands out the rows with values that
//   the broker has not acknowledged, a batch at a time, and markPublished() marks them once it
//   has. Rows of failed polls are never published: the query skips them, and they keep
//   published = 0;
// - a second connection opened read-only sees the committed rows while the writer runs, and
//   creates no file: with no WAL beside the store (no writer has it open) it reads the file as it
//   is, and unchangedSinceOpen() tells whether a writer came in meanwhile. Its queries are
//   StoreReader's.
// A store belongs to one thread. Every connection waits up to 5 s for another one's write
// (SQLite's busy timeout), so a publisher with its own connection in another thread may share
// the file with the polling thread's.
#include "monitor/StoreReader.h"
#include "operations/SensorRecord.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QString>
#include <QtGlobal>
#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace monitor {

struct AppendOptions {
    // The least seq the row may take: the owner's count when a seq was used up by a row the store
    // could not take, or the store is new under a running monitor. 0: one more than the last.
    qint64 leastSeq = 0;
    bool clockSuspect = false;
};

struct PruneCount {
    qint64 byAge = 0;
    qint64 bySize = 0;
    qint64 unpublished = 0; // of those, rows with values the broker had not acknowledged
    // Why a limit could not be applied (its rows stay); empty when the prune ran through.
    QString error;
    qint64 total() const { return byAge + bySize; }
};

class ReadingStore {
public:
    enum class Mode { ReadWrite, ReadOnly };

    // Opens the file (ReadWrite creates it and its tables); nullptr with *error set when it
    // cannot be opened, is not a store, or ReadOnly finds no file. ReadOnly creates nothing: SQLite
    // would make the -wal and -shm files of a store that has none, so such a store is read as it
    // lies on the disk (SQLite's immutable mode), which holds every row of a closed writer.
    // *corrupt (when given) is set when the file failed as a damaged database, not one that is
    // sound but no store.
    static std::unique_ptr<ReadingStore> open(const QString &path, Mode mode, QString *error,
                                              bool *corrupt = nullptr);
    ~ReadingStore();
    ReadingStore(const ReadingStore &) = delete;
    ReadingStore &operator=(const ReadingStore &) = delete;

    // Adds one poll's row, committed when this returns: the values when record is set, else
    // error. Returns the row's sequence number (and sets *rowId to its id), or nullopt with
    // *failure set (nothing stored).
    std::optional<qint64> append(qint64 timeMs, const QString &sensor, int address,
                                 const std::optional<SensorRecord> &record,
                                 const QString &errorText, QString *failure = nullptr,
                                 qint64 *rowId = nullptr, const AppendOptions &options = {});

    // Puts the committed rows on the disk (a checkpoint of the WAL). False on failure.
    bool sync();

    // Drops the rows older than keepDays before nowMs (UTC milliseconds), then the oldest rows
    // until the data take at most maxBytes, and hands the freed pages back to the file system.
    // keepDays or maxBytes of 0 or less leave that limit out.
    // By age, rows with values not yet published stay when keepUnpublished is set (a clock set
    // ahead must not cost a reading on its way to the broker); the size limit takes any.
    // A failed step rolls back and sets error; the counts hold what the steps before it took.
    PruneCount prune(qint64 nowMs, int keepDays, qint64 maxBytes, bool keepUnpublished = true);

    // Up to limit rows with values not yet published whose id is above afterId, in the order
    // they were stored (so each sensor's in seq order). An owner reads a long backlog a batch at
    // a time, each from the last id of the one before. Empty when there is none or on failure
    // (then *ok is false and lastError() says why).
    std::vector<StoredReading> unpublished(qint64 afterId, int limit, bool *ok = nullptr) const;

    // How many rows with values are not yet published; -1 on failure.
    qint64 unpublishedCount() const;
    // The id of the newest unpublished reading with values; 0 when there is none.
    qint64 lastUnpublishedId() const;

    // Marks the rows with these ids published, in one transaction. An id no longer in the store
    // (pruned meanwhile) is passed over. False with *failure set when nothing was marked.
    bool markPublished(const std::vector<qint64> &ids, QString *failure = nullptr);

    // Sets a reading aside that can never be published (published = 2): unpublished() no longer
    // hands it out, and it is kept, and pruned, like a published one. False with *failure set.
    bool setAside(qint64 id, QString *failure = nullptr);

    // The bytes the rows and their indexes take (pages in use, times the page size).
    qint64 usedBytes() const;

    // Rows in the order they were stored, of one sensor or (empty) all, with
    // sinceMs <= time <= untilMs.
    std::vector<StoredReading> rows(const QString &sensor = {},
                                    qint64 sinceMs = std::numeric_limits<qint64>::min(),
                                    qint64 untilMs = std::numeric_limits<qint64>::max()) const;

    // What each sensor's rows with sinceMs <= time <= untilMs come to (StoreReader::summaries).
    std::optional<std::map<QString, SensorSummary>>
    summaries(const RowFilter &filter, const std::function<bool()> &stop = {}) const;

    // The statement unpublished() runs: ?1 the id after which, ?2 the batch's size.
    static QByteArray unpublishedQuery();

    // The same rows handed to visit one at a time, so a large store is never held in memory;
    // visit returns false to stop early. False when the rows could not be read to the end
    // (lastError() says why), true when they all were or visit stopped.
    bool forEachRow(const std::function<bool(const StoredReading &)> &visit,
                    const QString &sensor = {}, qint64 sinceMs = std::numeric_limits<qint64>::min(),
                    qint64 untilMs = std::numeric_limits<qint64>::max()) const;

    // False when this store was opened ReadOnly with no WAL beside it and a writer has opened
    // or changed the file since: what was read may be torn, and should be read again.
    bool unchangedSinceOpen() const;

    // "ok" when the file is sound, else what is wrong with it. quickCheck() reads every page but
    // skips the comparison of indexes with their tables.
    QString integrityCheck() const;
    QString quickCheck() const;

    // The newest time of a row not marked clock_suspect (0 with none), the highest id ever given,
    // and a sensor's last seq (0 for none); -1 on failure.
    qint64 newestTimeMs() const;
    qint64 lastId() const;
    qint64 lastSeq(const QString &sensor) const;
    // New rows get ids above lastId, and the sensor's seqs go on above lastSeq: a store made in
    // place of another goes on from its ids and seqs.
    bool raiseIdFloor(qint64 lastId);
    bool raiseLastSeq(const QString &sensor, qint64 lastSeq);

    // True once a statement found the file damaged (SQLite's CORRUPT or NOTADB) or a check did.
    // Safe to ask from another thread.
    bool corrupt() const { return m_corrupt; }
    // The file's path as opened for writing.
    QString path() const { return m_path; }
    bool isOpen() const { return m_db != nullptr; }
    // False once the file opened for writing is no longer at its path: removed, or replaced by
    // another file (told by the inode numbers).
    bool stillAtPath() const;

    // Closes the connection without a checkpoint, so that the file and its WAL stay as they were
    // (a damaged store is kept aside so). Every call fails then, until takeOver().
    void closeKeepingFiles();
    // This object becomes the connection of other (its owners keep their references).
    void takeOver(std::unique_ptr<ReadingStore> other);

    // The last error of the underlying library, for messages.
    QString lastError() const;

private:
    explicit ReadingStore(sqlite3 *db);
    bool exec(const char *sql, QString *failure = nullptr);
    qint64 pragmaValue(const char *sql) const;
    QString check(const char *sql) const;
    void close(bool keepWal);
    // The last error's text; notes a damaged file.
    QString failed() const;
    // Notes a damaged file from a statement's result code.
    void note(int rc) const;

    sqlite3 *m_db = nullptr;
    int m_schema = 0;
    QString m_path;
    mutable std::atomic<bool> m_corrupt{false};
    QElapsedTimer m_sinceSync;
    // A read of the file as it lay: its path, size and time of change when opened.
    struct Snapshot {
        QString path;
        qint64 size = 0;
        QDateTime modified;
    };
    std::optional<Snapshot> m_snapshot;
    // append()'s statements, prepared at its first row and kept: parsing them again at every
    // row was a fifth of the monitor's CPU.
    struct AppendStatements;
    std::unique_ptr<AppendStatements> m_append;
    // markPublished()'s, kept likewise.
    struct MarkStatements;
    std::unique_ptr<MarkStatements> m_mark;
    // unpublished()'s, kept likewise: a backlog is read a batch at a time.
    mutable sqlite3_stmt *m_unpublished = nullptr;
};

} // namespace monitor
