#include "monitor/ReadingStore.h"

#include "monitor/SqlStatement.h"

#include <QByteArray>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>
#include <algorithm>
#include <sqlite3.h>
#include <utility>

namespace monitor {

namespace {

// 1: the first; 2 adds clock_suspect and id_floor (a store of 1 is brought to 2 when opened for
// writing, and read as it is).
constexpr int kSchemaVersion = 2;
constexpr qint64 kDayMs = 86400000;
constexpr qint64 kSyncEveryMs = 1000;

// The readings in the order they were stored (id); the values as the registers hold them, or
// error. A sensor's last sequence number lives in sensors, so pruning all its rows does not
// start it again at 1. published is for the forwarding of rows, 0 until they are sent.
// clock_suspect is 1 for a row whose time came from a clock the monitor doubted. id_floor holds
// the highest id a prune removed: new ids go above it, so that an id never comes back (the
// publishing reads by id), also in a store that a prune emptied.
const char *const kSchema = R"sql(
CREATE TABLE sensors(
  name TEXT PRIMARY KEY NOT NULL,
  last_seq INTEGER NOT NULL
);
CREATE TABLE readings(
  id INTEGER PRIMARY KEY,
  time_ms INTEGER NOT NULL,
  sensor TEXT NOT NULL,
  address INTEGER NOT NULL,
  seq INTEGER NOT NULL,
  ph_hundredths INTEGER,
  raw INTEGER,
  temperature_hundredths INTEGER,
  coefficient_hundredths INTEGER,
  error TEXT,
  published INTEGER NOT NULL DEFAULT 0,
  clock_suspect INTEGER NOT NULL DEFAULT 0,
  CHECK ((error IS NULL) = (ph_hundredths IS NOT NULL)),
  UNIQUE (sensor, seq)
);
CREATE INDEX readings_by_time ON readings(time_ms);
CREATE TABLE id_floor(last_id INTEGER NOT NULL);
INSERT INTO id_floor VALUES (0);
PRAGMA user_version = 2;
)sql";

// A store of the first version brought to the second: its rows stay as they are.
const char *const kFromVersion1 = R"sql(
ALTER TABLE readings ADD COLUMN clock_suspect INTEGER NOT NULL DEFAULT 0;
CREATE TABLE id_floor(last_id INTEGER NOT NULL);
INSERT INTO id_floor SELECT coalesce(max(id), 0) FROM readings;
PRAGMA user_version = 2;
)sql";

bool isCorruption(int rc) {
    rc &= 0xff;
    return rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB;
}

QString errorOf(sqlite3 *db) {
    return QString::fromUtf8(sqlite3_errmsg(db));
}

} // namespace

std::unique_ptr<ReadingStore> ReadingStore::open(const QString &path, Mode mode, QString *error,
                                                 bool *corrupt) {
    if (corrupt)
        *corrupt = false;
    int flags =
        mode == Mode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    QByteArray name = path.toUtf8();
    // A read-only connection to a WAL store makes its -wal and -shm files when they are missing
    // and leaves them behind. Without a -wal no writer has the store open and the file holds
    // every committed row, so it is read as immutable: no lock, no file made.
    std::optional<Snapshot> snapshot;
    const QFileInfo file(path);
    if (mode == Mode::ReadOnly && file.isFile() &&
        !QFileInfo::exists(path + QStringLiteral("-wal"))) {
        snapshot = Snapshot{file.absoluteFilePath(), file.size(), file.lastModified()};
        name = QUrl::fromLocalFile(snapshot->path).toEncoded() + "?mode=ro&immutable=1";
        flags |= SQLITE_OPEN_URI;
    }
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(name.constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        if (error)
            *error = db ? errorOf(db) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close(db);
        return nullptr;
    }
    std::unique_ptr<ReadingStore> store(new ReadingStore(db));
    store->m_snapshot = snapshot;
    sqlite3_busy_timeout(db, 5000);

    const auto fail = [&](const QString &what) {
        if (error)
            *error = what;
        if (corrupt)
            *corrupt = store->corrupt() || isCorruption(sqlite3_extended_errcode(db));
        return nullptr;
    };
    // Reading the version also finds a file that is no database at all. A statement is done
    // with before the next, as an unfinished one holds a transaction open.
    const qint64 schema = store->pragmaValue("PRAGMA user_version");
    if (schema < 0)
        return fail(store->failed());
    store->m_schema = int(schema);
    if (mode == Mode::ReadOnly)
        return schema == 1 || schema == kSchemaVersion ? std::move(store)
                                                       : fail(QStringLiteral("not a store"));

    if (schema == 0) {
        const qint64 tables = store->pragmaValue("SELECT count(*) FROM sqlite_schema");
        if (tables < 0)
            return fail(errorOf(db));
        if (tables != 0)
            return fail(QStringLiteral("not a store"));
        // auto_vacuum must be chosen before the first table, so that pruning can give pages
        // back to the file system later.
        QString failure;
        if (!store->exec("PRAGMA auto_vacuum = INCREMENTAL", &failure))
            return fail(failure);
    } else if (schema != 1 && schema != kSchemaVersion) {
        return fail(QStringLiteral("store of an unknown version %1").arg(schema));
    }

    bool inWal = false;
    {
        SqlStatement wal(db, "PRAGMA journal_mode = WAL");
        inWal = wal.ok() && wal.step() == SQLITE_ROW && wal.text(0) == QLatin1String("wal");
    }
    if (!inWal)
        return fail(QStringLiteral("cannot use a write-ahead log: %1").arg(errorOf(db)));
    QString failure;
    // A checkpoint cuts the WAL back to 4 MiB, so a long reader does not leave it large.
    if (!store->exec("PRAGMA synchronous = NORMAL", &failure) ||
        !store->exec("PRAGMA journal_size_limit = 4194304", &failure))
        return fail(failure);
    if (schema == 0 && (!store->exec("BEGIN IMMEDIATE", &failure) ||
                        !store->exec(kSchema, &failure) || !store->exec("COMMIT", &failure))) {
        store->exec("ROLLBACK");
        return fail(failure);
    }
    if (schema == 1 &&
        (!store->exec("BEGIN IMMEDIATE", &failure) || !store->exec(kFromVersion1, &failure) ||
         !store->exec("COMMIT", &failure))) {
        store->exec("ROLLBACK");
        return fail(failure);
    }
    store->m_schema = kSchemaVersion;
    store->m_path = path;

    // The publishing's backlog: only the rows it still has to send, so finding them costs the
    // backlog's size, not the store's. Made here too for a store that predates it.
    if (!store->exec("CREATE INDEX IF NOT EXISTS readings_unpublished ON readings(id) "
                     "WHERE published = 0 AND error IS NULL",
                     &failure))
        return fail(failure);
    // A sensor's rows for history, found without a pass over every sensor's. Made at the first
    // open for writing of a store that has none (a full store of 6 million rows takes seconds).
    if (!store->exec("CREATE INDEX IF NOT EXISTS readings_by_sensor_time "
                     "ON readings(sensor, time_ms)",
                     &failure))
        return fail(failure);
    return store;
}

namespace {
// A statement kept for the store's life; a failure leaves *stmt null, which ok() reports.
void preparePersistent(sqlite3 *db, const char *sql, sqlite3_stmt **stmt) {
    sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, stmt, nullptr);
}
} // namespace

// Kept for the store's life; each is reset after its use, so none holds a transaction open.
struct ReadingStore::AppendStatements {
    sqlite3_stmt *begin = nullptr;
    sqlite3_stmt *nextSeq = nullptr;
    sqlite3_stmt *insert = nullptr;
    sqlite3_stmt *commit = nullptr;

    explicit AppendStatements(sqlite3 *db) {
        preparePersistent(db, "BEGIN IMMEDIATE", &begin);
        // ?2 is the least seq the owner will take: one the store never saw may be used up.
        preparePersistent(db,
                          "INSERT INTO sensors(name, last_seq) VALUES (?1, max(1, ?2)) "
                          "ON CONFLICT(name) DO UPDATE SET last_seq = max(last_seq + 1, ?2) "
                          "RETURNING last_seq",
                          &nextSeq);
        preparePersistent(db,
                          "INSERT INTO readings(id, time_ms, sensor, address, seq, ph_hundredths, "
                          "raw, temperature_hundredths, coefficient_hundredths, error, "
                          "clock_suspect) VALUES ((SELECT max(last_id, coalesce((SELECT max(id) "
                          "FROM readings), 0)) + 1 FROM id_floor), "
                          "?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
                          &insert);
        preparePersistent(db, "COMMIT", &commit);
    }
    ~AppendStatements() {
        for (sqlite3_stmt *stmt : {begin, nextSeq, insert, commit})
            sqlite3_finalize(stmt);
    }
    AppendStatements(const AppendStatements &) = delete;
    AppendStatements &operator=(const AppendStatements &) = delete;

    bool ok() const { return begin && nextSeq && insert && commit; }
};

namespace {

// Steps a kept statement that returns no row, and makes it ready for the next use.
int runOnce(sqlite3_stmt *stmt) {
    const int rc = sqlite3_step(stmt);
    sqlite3_reset(stmt);
    return rc;
}

void bindText(sqlite3_stmt *stmt, int i, const QString &text) {
    const QByteArray utf8 = text.toUtf8();
    sqlite3_bind_text(stmt, i, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
}

} // namespace

struct ReadingStore::MarkStatements {
    sqlite3_stmt *begin = nullptr;
    sqlite3_stmt *mark = nullptr;
    sqlite3_stmt *commit = nullptr;

    explicit MarkStatements(sqlite3 *db) {
        preparePersistent(db, "BEGIN IMMEDIATE", &begin);
        preparePersistent(db, "UPDATE readings SET published = 1 WHERE id = ?1", &mark);
        preparePersistent(db, "COMMIT", &commit);
    }
    ~MarkStatements() {
        for (sqlite3_stmt *stmt : {begin, mark, commit})
            sqlite3_finalize(stmt);
    }
    MarkStatements(const MarkStatements &) = delete;
    MarkStatements &operator=(const MarkStatements &) = delete;

    bool ok() const { return begin && mark && commit; }
};

ReadingStore::ReadingStore(sqlite3 *db) : m_db(db) {
    m_sinceSync.start();
}

ReadingStore::~ReadingStore() {
    close(false);
}

void ReadingStore::close(bool keepWal) {
    m_append.reset(); // finalized before the connection closes
    m_mark.reset();
    sqlite3_finalize(m_unpublished);
    m_unpublished = nullptr;
    if (m_db && keepWal)
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_close(m_db);
    m_db = nullptr;
}

void ReadingStore::closeKeepingFiles() {
    close(true);
}

void ReadingStore::takeOver(std::unique_ptr<ReadingStore> other) {
    close(false);
    m_db = std::exchange(other->m_db, nullptr);
    m_sinceSync = other->m_sinceSync;
    m_snapshot = other->m_snapshot;
    m_schema = other->m_schema;
    m_path = other->m_path;
    m_corrupt = false;
    m_append = std::move(other->m_append);
    m_mark = std::move(other->m_mark);
    m_unpublished = std::exchange(other->m_unpublished, nullptr);
}

QString ReadingStore::failed() const {
    if (!m_db)
        return QStringLiteral("the store is closed");
    if (isCorruption(sqlite3_extended_errcode(m_db)))
        m_corrupt = true;
    return errorOf(m_db);
}

void ReadingStore::note(int rc) const {
    if (isCorruption(rc))
        m_corrupt = true;
}

bool ReadingStore::exec(const char *sql, QString *failure) {
    if (!m_db) {
        if (failure)
            *failure = failed();
        return false;
    }
    char *message = nullptr;
    const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &message);
    if (rc == SQLITE_OK)
        return true;
    note(rc);
    if (failure)
        *failure = QString::fromUtf8(message ? message : "unknown error");
    sqlite3_free(message);
    return false;
}

qint64 ReadingStore::pragmaValue(const char *sql) const {
    if (!m_db)
        return -1;
    SqlStatement s(m_db, sql);
    if (!s.ok()) {
        failed();
        return -1;
    }
    const int rc = s.step();
    note(rc);
    return rc == SQLITE_ROW ? s.integer(0) : -1;
}

QString ReadingStore::lastError() const {
    return failed();
}

QString ReadingStore::integrityCheck() const {
    return check("PRAGMA integrity_check");
}

QString ReadingStore::quickCheck() const {
    return check("PRAGMA quick_check");
}

QString ReadingStore::check(const char *sql) const {
    if (!m_db)
        return failed();
    SqlStatement s(m_db, sql);
    if (!s.ok())
        return failed();
    QStringList lines;
    int rc;
    while ((rc = s.step()) == SQLITE_ROW)
        lines.append(s.text(0));
    note(rc);
    if (lines.isEmpty())
        return failed();
    const QString result = lines.join(QLatin1Char('\n'));
    if (result != QLatin1String("ok"))
        m_corrupt = true;
    return result;
}

qint64 ReadingStore::newestTimeMs() const {
    // Read down the time index from its end to the first row of a trusted clock.
    return pragmaValue("SELECT coalesce((SELECT time_ms FROM readings WHERE clock_suspect = 0 "
                       "ORDER BY time_ms DESC LIMIT 1), 0)");
}

qint64 ReadingStore::lastId() const {
    return pragmaValue("SELECT max(coalesce((SELECT max(id) FROM readings), 0), "
                       "(SELECT last_id FROM id_floor))");
}

qint64 ReadingStore::lastSeq(const QString &sensor) const {
    if (!m_db)
        return -1;
    SqlStatement s(m_db, "SELECT last_seq FROM sensors WHERE name = ?1");
    if (!s.ok())
        return -1;
    s.bind(1, sensor);
    const int rc = s.step();
    note(rc);
    if (rc == SQLITE_ROW)
        return s.integer(0);
    return rc == SQLITE_DONE ? 0 : -1;
}

bool ReadingStore::raiseLastSeq(const QString &sensor, qint64 lastSeq) {
    if (!m_db)
        return false;
    SqlStatement s(m_db, "INSERT INTO sensors(name, last_seq) VALUES (?1, ?2) ON CONFLICT(name) "
                         "DO UPDATE SET last_seq = max(last_seq, excluded.last_seq)");
    if (!s.ok())
        return false;
    s.bind(1, sensor);
    s.bind(2, lastSeq);
    const int rc = s.step();
    note(rc);
    return rc == SQLITE_DONE;
}

bool ReadingStore::raiseIdFloor(qint64 lastId) {
    if (!m_db)
        return false;
    SqlStatement s(m_db, "UPDATE id_floor SET last_id = max(last_id, ?1)");
    if (!s.ok())
        return false;
    s.bind(1, lastId);
    const int rc = s.step();
    note(rc);
    return rc == SQLITE_DONE;
}

std::optional<qint64> ReadingStore::append(qint64 timeMs, const QString &sensor, int address,
                                           const std::optional<SensorRecord> &record,
                                           const QString &errorText, QString *failure,
                                           qint64 *rowId, const AppendOptions &options) {
    const auto fail = [&](const QString &what) -> std::optional<qint64> {
        if (failure)
            *failure = what;
        exec("ROLLBACK");
        return std::nullopt;
    };
    if (!m_db) {
        if (failure)
            *failure = failed();
        return std::nullopt;
    }
    if (!m_append)
        m_append = std::make_unique<AppendStatements>(m_db);
    if (!m_append->ok()) {
        const QString why = failed();
        m_append.reset(); // prepared again at the next row
        if (failure)
            *failure = why;
        return std::nullopt;
    }
    if (runOnce(m_append->begin) != SQLITE_DONE) {
        if (failure)
            *failure = failed();
        return std::nullopt;
    }

    sqlite3_stmt *next = m_append->nextSeq;
    bindText(next, 1, sensor);
    sqlite3_bind_int64(next, 2, options.leastSeq);
    if (sqlite3_step(next) != SQLITE_ROW) {
        sqlite3_reset(next);
        return fail(failed());
    }
    const qint64 seq = sqlite3_column_int64(next, 0);
    if (runOnce(next) != SQLITE_DONE)
        return fail(failed());

    sqlite3_stmt *insert = m_append->insert;
    sqlite3_clear_bindings(insert);
    sqlite3_bind_int64(insert, 1, timeMs);
    bindText(insert, 2, sensor);
    sqlite3_bind_int64(insert, 3, address);
    sqlite3_bind_int64(insert, 4, seq);
    if (record) {
        sqlite3_bind_int64(insert, 5, record->phHundredths);
        sqlite3_bind_int64(insert, 6, record->raw);
        sqlite3_bind_int64(insert, 7, record->temperatureHundredths);
        sqlite3_bind_int64(insert, 8, record->coefficientHundredths);
    } else {
        bindText(insert, 9, errorText); // the values stay NULL
    }
    sqlite3_bind_int64(insert, 10, options.clockSuspect ? 1 : 0);
    if (runOnce(insert) != SQLITE_DONE)
        return fail(failed());
    const qint64 id = sqlite3_last_insert_rowid(m_db);
    if (runOnce(m_append->commit) != SQLITE_DONE)
        return fail(failed());
    if (rowId)
        *rowId = id;

    if (m_sinceSync.elapsed() >= kSyncEveryMs)
        sync();
    return seq;
}

bool ReadingStore::sync() {
    m_sinceSync.restart();
    if (!m_db)
        return false;
    // A passive checkpoint writes the WAL to the disk before it copies pages, and waits for
    // no reader.
    const int rc =
        sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    note(rc);
    return rc == SQLITE_OK;
}

qint64 ReadingStore::usedBytes() const {
    return (pragmaValue("PRAGMA page_count") - pragmaValue("PRAGMA freelist_count")) *
           pragmaValue("PRAGMA page_size");
}

PruneCount ReadingStore::prune(qint64 nowMs, int keepDays, qint64 maxBytes, bool keepUnpublished) {
    PruneCount count;
    if (!m_db) {
        count.error = failed();
        return count;
    }
    // Notes the first failure and undoes the open transaction, if any. A limit that failed does
    // not keep the other from being applied.
    const auto fail = [&](const QString &why, bool rollBack) {
        if (count.error.isEmpty())
            count.error = why;
        if (rollBack)
            exec("ROLLBACK");
    };
    // Before rows go, the highest id is kept, so that new rows never take an id again.
    const char *const keepIdFloor =
        "UPDATE id_floor SET last_id = max(last_id, coalesce((SELECT max(id) FROM readings), 0))";
    QString failure;
    if (keepDays > 0) {
        // Only rows the broker has (or that are never published): a clock set ahead must not
        // cost readings still on their way. The size limit alone may take unpublished ones.
        const qint64 before = nowMs - keepDays * kDayMs;
        SqlStatement unsent(m_db, "SELECT count(*) FROM readings "
                                  "WHERE published = 0 AND error IS NULL AND time_ms < ?1");
        SqlStatement old(m_db, "DELETE FROM readings WHERE time_ms < ?1 AND "
                               "(?2 = 0 OR published = 1 OR error IS NOT NULL)");
        if (!unsent.ok() || !old.ok()) {
            fail(failed(), false);
        } else if (!exec("BEGIN IMMEDIATE", &failure)) {
            fail(failure, false);
        } else {
            unsent.bind(1, before);
            old.bind(1, before);
            old.bind(2, keepUnpublished ? 1 : 0);
            const qint64 unpublished =
                !keepUnpublished && unsent.step() == SQLITE_ROW ? unsent.integer(0) : 0;
            sqlite3_reset(unsent.get()); // ends its read before the commit
            if (!exec(keepIdFloor, &failure)) {
                fail(failure, true);
            } else if (const int rc = old.step(); rc != SQLITE_DONE) {
                note(rc);
                fail(failed(), true);
            } else {
                const qint64 deleted = sqlite3_changes64(m_db);
                if (exec("COMMIT", &failure)) {
                    count.byAge = deleted;
                    count.unpublished += unpublished;
                } else {
                    fail(failure, true);
                }
            }
        }
    }
    if (maxBytes > 0) {
        // Deleting the oldest rows frees pages at the front of the table; each round removes
        // the share of rows that the excess is of the used bytes, until the data fit.
        qint64 used = usedBytes();
        while (used > maxBytes) {
            const qint64 rows = pragmaValue("SELECT count(*) FROM readings");
            if (rows < 0) {
                fail(failed(), false);
                break;
            }
            if (rows == 0)
                break;
            const qint64 share = std::max<qint64>(
                1, static_cast<qint64>(static_cast<double>(rows) *
                                           static_cast<double>(used - maxBytes) / used +
                                       0.999));
            SqlStatement unsent(m_db,
                                "SELECT count(*) FROM (SELECT published, error FROM readings "
                                "ORDER BY id LIMIT ?1) WHERE published = 0 AND error IS NULL");
            SqlStatement oldest(m_db, "DELETE FROM readings WHERE id IN "
                                      "(SELECT id FROM readings ORDER BY id LIMIT ?1)");
            if (!unsent.ok() || !oldest.ok()) {
                fail(failed(), false);
                break;
            }
            if (!exec("BEGIN IMMEDIATE", &failure)) {
                fail(failure, false);
                break;
            }
            unsent.bind(1, share);
            oldest.bind(1, share);
            const qint64 unpublished = unsent.step() == SQLITE_ROW ? unsent.integer(0) : 0;
            sqlite3_reset(unsent.get());
            if (!exec(keepIdFloor, &failure)) {
                fail(failure, true);
                break;
            }
            if (const int rc = oldest.step(); rc != SQLITE_DONE) {
                note(rc);
                fail(failed(), true);
                break;
            }
            const qint64 deleted = sqlite3_changes64(m_db);
            if (!exec("COMMIT", &failure)) {
                fail(failure, true);
                break;
            }
            count.bySize += deleted;
            count.unpublished += unpublished;
            used = usedBytes();
        }
    }
    if (count.total() > 0) {
        exec("PRAGMA incremental_vacuum");
        // Copies the shortened file back and cuts the WAL, when no reader holds it.
        sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
        m_sinceSync.restart();
    }
    return count;
}

std::vector<StoredReading> ReadingStore::rows(const QString &sensor, qint64 sinceMs,
                                              qint64 untilMs) const {
    std::vector<StoredReading> out;
    forEachRow(
        [&out](const StoredReading &r) {
            out.push_back(r);
            return true;
        },
        sensor, sinceMs, untilMs);
    return out;
}

bool ReadingStore::forEachRow(const std::function<bool(const StoredReading &)> &visit,
                              const QString &sensor, qint64 sinceMs, qint64 untilMs) const {
    if (!m_db)
        return false;
    const StoreReader reader(m_db, m_schema);
    const bool read = reader.forEachRow(visit, RowFilter{sensor, sinceMs, untilMs});
    note(reader.lastResult());
    return read;
}

std::optional<std::map<QString, SensorSummary>>
ReadingStore::summaries(const RowFilter &filter, const std::function<bool()> &stop) const {
    if (!m_db)
        return std::nullopt;
    const StoreReader reader(m_db, m_schema);
    auto result = reader.summaries(filter, stop);
    note(reader.lastResult());
    return result;
}

QByteArray ReadingStore::unpublishedQuery() {
    // The terms match the partial index's, which SQLite needs to take it.
    return "SELECT " + StoreReader::columns(kSchemaVersion) +
           " FROM readings WHERE published = 0 AND error IS NULL AND id > ?1 ORDER BY id LIMIT ?2";
}

std::vector<StoredReading> ReadingStore::unpublished(qint64 afterId, int limit, bool *ok) const {
    std::vector<StoredReading> out;
    if (!m_db) {
        if (ok)
            *ok = false;
        return out;
    }
    if (!m_unpublished)
        preparePersistent(m_db, unpublishedQuery().constData(), &m_unpublished);
    int rc = SQLITE_ERROR;
    if (m_unpublished) {
        sqlite3_bind_int64(m_unpublished, 1, afterId);
        sqlite3_bind_int64(m_unpublished, 2, limit);
        while ((rc = sqlite3_step(m_unpublished)) == SQLITE_ROW)
            out.push_back(StoreReader::rowAt(m_unpublished));
        sqlite3_reset(m_unpublished); // ends the read: no snapshot is held meanwhile
    } else {
        failed();
    }
    note(rc);
    if (ok)
        *ok = rc == SQLITE_DONE;
    if (rc != SQLITE_DONE)
        out.clear();
    return out;
}

qint64 ReadingStore::unpublishedCount() const {
    return pragmaValue("SELECT count(*) FROM readings WHERE published = 0 AND error IS NULL");
}

qint64 ReadingStore::lastUnpublishedId() const {
    return pragmaValue(
        "SELECT coalesce(max(id), 0) FROM readings WHERE published = 0 AND error IS NULL");
}

bool ReadingStore::markPublished(const std::vector<qint64> &ids, QString *failure) {
    if (ids.empty())
        return true;
    if (!m_db) {
        if (failure)
            *failure = failed();
        return false;
    }
    if (!m_mark)
        m_mark = std::make_unique<MarkStatements>(m_db);
    const auto fail = [&](bool rollBack) {
        const QString why = failed();
        if (failure)
            *failure = why;
        if (rollBack)
            exec("ROLLBACK");
        return false;
    };
    if (!m_mark->ok()) {
        const bool result = fail(false);
        m_mark.reset(); // prepared again at the next call
        return result;
    }
    if (runOnce(m_mark->begin) != SQLITE_DONE)
        return fail(false);
    for (const qint64 id : ids) {
        sqlite3_bind_int64(m_mark->mark, 1, id);
        if (runOnce(m_mark->mark) != SQLITE_DONE)
            return fail(true);
    }
    if (runOnce(m_mark->commit) != SQLITE_DONE)
        return fail(true);
    return true;
}

bool ReadingStore::stillAtPath() const {
    if (!m_db || m_path.isEmpty())
        return true;
    // SQLite compares the path's inode with the open file's.
    int moved = 0;
    return sqlite3_file_control(m_db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK ||
           moved == 0;
}

bool ReadingStore::setAside(qint64 id, QString *failure) {
    SqlStatement s(m_db, "UPDATE readings SET published = 2 WHERE id = ?1");
    if (s.ok()) {
        s.bind(1, id);
        if (s.step() == SQLITE_DONE)
            return true;
    }
    if (failure)
        *failure = errorOf(m_db);
    return false;
}

bool ReadingStore::unchangedSinceOpen() const {
    if (!m_snapshot)
        return true;
    // A writer makes the -wal when it opens the store and changes the file at a checkpoint.
    const QFileInfo now(m_snapshot->path);
    return !QFileInfo::exists(m_snapshot->path + QStringLiteral("-wal")) &&
           now.size() == m_snapshot->size && now.lastModified() == m_snapshot->modified;
}

} // namespace monitor
