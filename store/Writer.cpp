#include "store/Writer.h"

#include "store/ReadingStore.h"
#include "store/SqlStatement.h"

#include <algorithm>
#include <sqlite3.h>
#include <utility>

namespace store {

namespace {
constexpr qint64 kDayMs = 86400000;
} // namespace

// Kept for the store's life; each is reset after its use, so none holds a transaction open.
struct Writer::AppendStatements {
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

Writer::Writer(ReadingStore &store) : m_store(store) {}

Writer::~Writer() = default;

void Writer::release() {
    m_append.reset();
}

Appended Writer::append(const StoredReading &reading, qint64 leastSeq) {
    Appended result;
    sqlite3 *db = m_store.handle();
    const auto fail = [&](bool rollBack) {
        result.failure = m_store.failed();
        if (rollBack)
            m_store.exec("ROLLBACK");
        return result;
    };
    if (!db)
        return fail(false);
    if (!m_append)
        m_append = std::make_unique<AppendStatements>(db);
    if (!m_append->ok()) {
        fail(false);
        m_append.reset(); // prepared again at the next row
        return result;
    }
    if (runOnce(m_append->begin) != SQLITE_DONE)
        return fail(false);

    sqlite3_stmt *next = m_append->nextSeq;
    bindText(next, 1, reading.sensor);
    sqlite3_bind_int64(next, 2, leastSeq);
    if (sqlite3_step(next) != SQLITE_ROW) {
        sqlite3_reset(next);
        return fail(true);
    }
    const qint64 seq = sqlite3_column_int64(next, 0);
    if (runOnce(next) != SQLITE_DONE)
        return fail(true);

    sqlite3_stmt *insert = m_append->insert;
    sqlite3_clear_bindings(insert);
    sqlite3_bind_int64(insert, 1, reading.timeMs);
    bindText(insert, 2, reading.sensor);
    sqlite3_bind_int64(insert, 3, reading.address);
    sqlite3_bind_int64(insert, 4, seq);
    if (reading.record) {
        sqlite3_bind_int64(insert, 5, reading.record->phHundredths);
        sqlite3_bind_int64(insert, 6, reading.record->raw);
        sqlite3_bind_int64(insert, 7, reading.record->temperatureHundredths);
        sqlite3_bind_int64(insert, 8, reading.record->coefficientHundredths);
    } else {
        bindText(insert, 9, reading.error); // the values stay NULL
    }
    sqlite3_bind_int64(insert, 10, reading.clockSuspect ? 1 : 0);
    if (runOnce(insert) != SQLITE_DONE)
        return fail(true);
    const qint64 id = sqlite3_last_insert_rowid(db);
    if (runOnce(m_append->commit) != SQLITE_DONE)
        return fail(true);
    StoredReading row = reading;
    row.id = id;
    row.seq = seq;
    row.published = false;
    if (row.record)
        row.error.clear();
    result.row = std::move(row);
    return result;
}

bool Writer::sync() {
    sqlite3 *db = m_store.handle();
    if (!db)
        return false;
    // A passive checkpoint writes the WAL to the disk before it copies pages, and waits for
    // no reader.
    const int rc =
        sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    m_store.note(rc);
    return rc == SQLITE_OK;
}

PruneCount Writer::prune(qint64 nowMs, int keepDays, qint64 maxBytes, bool keepUnpublished) {
    PruneCount count;
    sqlite3 *db = m_store.handle();
    if (!db) {
        count.error = m_store.failed();
        return count;
    }
    // Notes the first failure and undoes the open transaction, if any. A limit that failed does
    // not keep the other from being applied.
    const auto fail = [&](const QString &why, bool rollBack) {
        if (count.error.isEmpty())
            count.error = why;
        if (rollBack)
            m_store.exec("ROLLBACK");
    };
    // Before rows go, the highest id is kept, so that new rows never take an id again.
    const char *const keepIdFloor =
        "UPDATE id_floor SET last_id = max(last_id, coalesce((SELECT max(id) FROM readings), 0))";
    QString failure;
    if (keepDays > 0) {
        // Only rows the broker has (or that are never published): a clock set ahead must not
        // cost readings still on their way. The size limit alone may take unpublished ones.
        const qint64 before = nowMs - keepDays * kDayMs;
        SqlStatement unsent(db, "SELECT count(*) FROM readings "
                                "WHERE published = 0 AND error IS NULL AND time_ms < ?1");
        SqlStatement old(db, "DELETE FROM readings WHERE time_ms < ?1 AND "
                             "(?2 = 0 OR published = 1 OR error IS NOT NULL)");
        if (!unsent.ok() || !old.ok()) {
            fail(m_store.failed(), false);
        } else if (!m_store.exec("BEGIN IMMEDIATE", &failure)) {
            fail(failure, false);
        } else {
            unsent.bind(1, before);
            old.bind(1, before);
            old.bind(2, keepUnpublished ? 1 : 0);
            const qint64 unpublished =
                !keepUnpublished && unsent.step() == SQLITE_ROW ? unsent.integer(0) : 0;
            sqlite3_reset(unsent.get()); // ends its read before the commit
            if (!m_store.exec(keepIdFloor, &failure)) {
                fail(failure, true);
            } else if (const int rc = old.step(); rc != SQLITE_DONE) {
                m_store.note(rc);
                fail(m_store.failed(), true);
            } else {
                const qint64 deleted = sqlite3_changes64(db);
                if (m_store.exec("COMMIT", &failure)) {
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
        qint64 used = m_store.usedBytes();
        while (used > maxBytes) {
            const qint64 rows = m_store.value("SELECT count(*) FROM readings");
            if (rows < 0) {
                fail(m_store.failed(), false);
                break;
            }
            if (rows == 0)
                break;
            const qint64 share = std::max<qint64>(
                1, static_cast<qint64>(static_cast<double>(rows) *
                                           static_cast<double>(used - maxBytes) / used +
                                       0.999));
            SqlStatement unsent(db, "SELECT count(*) FROM (SELECT published, error FROM readings "
                                    "ORDER BY id LIMIT ?1) WHERE published = 0 AND error IS NULL");
            SqlStatement oldest(db, "DELETE FROM readings WHERE id IN "
                                    "(SELECT id FROM readings ORDER BY id LIMIT ?1)");
            if (!unsent.ok() || !oldest.ok()) {
                fail(m_store.failed(), false);
                break;
            }
            if (!m_store.exec("BEGIN IMMEDIATE", &failure)) {
                fail(failure, false);
                break;
            }
            unsent.bind(1, share);
            oldest.bind(1, share);
            const qint64 unpublished = unsent.step() == SQLITE_ROW ? unsent.integer(0) : 0;
            sqlite3_reset(unsent.get());
            if (!m_store.exec(keepIdFloor, &failure)) {
                fail(failure, true);
                break;
            }
            if (const int rc = oldest.step(); rc != SQLITE_DONE) {
                m_store.note(rc);
                fail(m_store.failed(), true);
                break;
            }
            const qint64 deleted = sqlite3_changes64(db);
            if (!m_store.exec("COMMIT", &failure)) {
                fail(failure, true);
                break;
            }
            count.bySize += deleted;
            count.unpublished += unpublished;
            used = m_store.usedBytes();
        }
    }
    if (count.total() > 0) {
        m_store.exec("PRAGMA incremental_vacuum");
        // Copies the shortened file back and cuts the WAL, when no reader holds it.
        sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    }
    return count;
}

bool Writer::raiseLastSeq(const QString &sensor, qint64 lastSeq) {
    if (!m_store.handle())
        return false;
    SqlStatement s(m_store.handle(),
                   "INSERT INTO sensors(name, last_seq) VALUES (?1, ?2) ON CONFLICT(name) "
                   "DO UPDATE SET last_seq = max(last_seq, excluded.last_seq)");
    if (!s.ok())
        return false;
    s.bind(1, sensor);
    s.bind(2, lastSeq);
    const int rc = s.step();
    m_store.note(rc);
    return rc == SQLITE_DONE;
}

bool Writer::raiseIdFloor(qint64 lastId) {
    if (!m_store.handle())
        return false;
    SqlStatement s(m_store.handle(), "UPDATE id_floor SET last_id = max(last_id, ?1)");
    if (!s.ok())
        return false;
    s.bind(1, lastId);
    const int rc = s.step();
    m_store.note(rc);
    return rc == SQLITE_DONE;
}

} // namespace store
