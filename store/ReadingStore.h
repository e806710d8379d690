#pragma once
// Every poll of the monitor, one row each, in an SQLite file in WAL mode. This is one connection
// to the file: its opening (the tables made or brought up to date, Schema.h), its health, the
// counters a writer goes on from, and the reads; its writer (Writer.h: append, sync, prune) and
// its outbox (Outbox.h: what the publishing sends and marks) work through it.
// - Each sensor's rows carry a sequence number, one more per row, kept in the file so it goes on
//   after a restart and after all of a sensor's rows were pruned: a consumer sees gaps and drops
//   duplicates by it. An id is never given twice, even after a prune emptied the table.
// - The file runs with synchronous=NORMAL: a commit reaches the operating system, not the disk.
//   The WAL is written to disk at every checkpoint (Writer::sync(), which the store's keeper
//   calls once a second while rows come). A power cut then loses at most the rows of the last
//   second and never corrupts the file (the WAL's frames carry checksums; a torn tail is dropped
//   at the next open).
// - A second connection opened read-only sees the committed rows while the writer runs, and
//   creates no file: with no WAL beside the store (no writer has it open) it reads the file as it
//   is, and unchangedSinceOpen() tells whether a writer came in meanwhile. Its queries are
//   StoreReader's.
// A connection belongs to one thread. Every connection waits up to 5 s for another one's write
// (SQLite's busy timeout), so a publisher with its own connection in another thread may share
// the file with the polling thread's.
#include "store/StoreReader.h"

#include <QDateTime>
#include <QString>
#include <QtGlobal>
#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

struct sqlite3;

namespace store {

class Outbox;
class Writer;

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

    // The writing and the publishing's side of this connection; the same objects for the
    // connection's life, through takeOver() too.
    Writer &writer() { return *m_writer; }
    Outbox &outbox() { return *m_outbox; }

    // Rows in the order they were stored, of one sensor or (empty) all, with
    // sinceMs <= time <= untilMs.
    std::vector<StoredReading> rows(const QString &sensor = {},
                                    qint64 sinceMs = std::numeric_limits<qint64>::min(),
                                    qint64 untilMs = std::numeric_limits<qint64>::max()) const;
    // The same rows handed to visit one at a time, so a large store is never held in memory;
    // visit returns false to stop early. False when the rows could not be read to the end
    // (lastError() says why), true when they all were or visit stopped.
    bool forEachRow(const std::function<bool(const StoredReading &)> &visit,
                    const QString &sensor = {}, qint64 sinceMs = std::numeric_limits<qint64>::min(),
                    qint64 untilMs = std::numeric_limits<qint64>::max()) const;
    // What each sensor's rows with sinceMs <= time <= untilMs come to (StoreReader::summaries).
    std::optional<std::map<QString, SensorSummary>>
    summaries(const RowFilter &filter, const std::function<bool()> &stop = {}) const;

    // The newest time of a row not marked clock_suspect (0 with none), the highest id ever given,
    // and a sensor's last seq (0 for none); -1 on failure.
    qint64 newestTimeMs() const;
    qint64 lastId() const;
    qint64 lastSeq(const QString &sensor) const;
    // The bytes the rows and their indexes take (pages in use, times the page size).
    qint64 usedBytes() const;

    // "ok" when the file is sound, else what is wrong with it. quickCheck() reads every page but
    // skips the comparison of indexes with their tables.
    QString integrityCheck() const;
    QString quickCheck() const;
    // True once a statement found the file damaged (SQLite's CORRUPT or NOTADB) or a check did.
    // Safe to ask from another thread.
    bool corrupt() const { return m_corrupt; }
    // False once the file opened for writing is no longer at its path: removed, or replaced by
    // another file (told by the inode numbers).
    bool stillAtPath() const;
    // False when this store was opened ReadOnly with no WAL beside it and a writer has opened
    // or changed the file since: what was read may be torn, and should be read again.
    bool unchangedSinceOpen() const;

    // The file's path as opened for writing.
    QString path() const { return m_path; }
    bool isOpen() const { return m_db != nullptr; }
    // Closes the connection without a checkpoint, so that the file and its WAL stay as they were
    // (a damaged store is kept aside so, and a connection to a store moved aside touches none of
    // the files at the path). Every call fails then, until takeOver().
    void closeKeepingFiles();
    // This object becomes the connection of other (its owners keep their references).
    void takeOver(std::unique_ptr<ReadingStore> other);

    // The last error of the underlying library, for messages.
    QString lastError() const;

    // For the writer and the outbox of this connection.
    sqlite3 *handle() const { return m_db; }
    int schema() const { return m_schema; }
    bool exec(const char *sql, QString *failure = nullptr);
    // The first column of the first row of sql; -1 on failure.
    qint64 value(const char *sql) const;
    // The last error's text; notes a damaged file.
    QString failed() const;
    // Notes a damaged file from a statement's result code.
    void note(int rc) const;

private:
    explicit ReadingStore(sqlite3 *db);
    QString check(const char *sql) const;
    void close(bool keepWal);

    sqlite3 *m_db = nullptr;
    int m_schema = 0;
    QString m_path;
    mutable std::atomic<bool> m_corrupt{false};
    // A read of the file as it lay: its path, size and time of change when opened.
    struct Snapshot {
        QString path;
        qint64 size = 0;
        QDateTime modified;
    };
    std::optional<Snapshot> m_snapshot;
    std::unique_ptr<Writer> m_writer;
    std::unique_ptr<Outbox> m_outbox;
};

} // namespace store
