/*
 * Serves the publishing from the store: it reads unpublished rows with values in id order, a batch
 * at a time, and marks the acknowledged ones published in one transaction, or sets one aside.
 * Statements for both are prepared at their first use and kept on the store's connection until
 * release() finalizes them.
 */
#include "store/Outbox.h"

#include "store/ReadingStore.h"
#include "store/Schema.h"
#include "store/SqlStatement.h"

#include <sqlite3.h>

namespace store {

// ok() is false when any of the three failed to prepare; each is finalized on destruction whether
// or not it was prepared.
struct Outbox::MarkStatements {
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

Outbox::Outbox(ReadingStore &store) : m_store(store) {}

Outbox::~Outbox() {
    release();
}

// Must run before the connection closes; the null pointers let the next use prepare afresh.
void Outbox::release() {
    m_mark.reset();
    sqlite3_finalize(m_unpublished);
    m_unpublished = nullptr;
}

QString Outbox::lastError() const {
    return m_store.lastError();
}

QByteArray Outbox::unpublishedQuery() {
    // The terms match the partial index's, which SQLite needs to take it.
    return "SELECT " + StoreReader::columns(kSchemaVersion) +
           " FROM readings WHERE published = 0 AND error IS NULL AND id > ?1 ORDER BY id LIMIT ?2";
}

std::vector<StoredReading> Outbox::unpublished(qint64 afterId, int limit, bool *ok) const {
    std::vector<StoredReading> out;
    if (!m_store.handle()) {
        if (ok)
            *ok = false;
        return out;
    }
    if (!m_unpublished)
        preparePersistent(m_store.handle(), unpublishedQuery().constData(), &m_unpublished);
    // Starts as an error, so a statement that failed to prepare reports failure through *ok.
    int rc = SQLITE_ERROR;
    if (m_unpublished) {
        sqlite3_bind_int64(m_unpublished, 1, afterId);
        sqlite3_bind_int64(m_unpublished, 2, limit);
        while ((rc = sqlite3_step(m_unpublished)) == SQLITE_ROW)
            out.push_back(StoreReader::rowAt(m_unpublished));
        sqlite3_reset(m_unpublished); // ends the read: no snapshot is held meanwhile
    } else {
        m_store.failed();
    }
    // Passes the step's result on, so a damaged file is noted as corrupt.
    m_store.note(rc);
    if (ok)
        *ok = rc == SQLITE_DONE;
    // A batch cut short by an error is dropped whole, so a caller never takes part of one as
    // complete.
    if (rc != SQLITE_DONE)
        out.clear();
    return out;
}

qint64 Outbox::unpublishedCount() const {
    return m_store.value("SELECT count(*) FROM readings WHERE published = 0 AND error IS NULL");
}

qint64 Outbox::lastUnpublishedId() const {
    return m_store.value(
        "SELECT coalesce(max(id), 0) FROM readings WHERE published = 0 AND error IS NULL");
}

bool Outbox::markPublished(const std::vector<qint64> &ids, QString *failure) {
    if (ids.empty())
        return true;
    if (!m_store.handle()) {
        if (failure)
            *failure = m_store.failed();
        return false;
    }
    if (!m_mark)
        m_mark = std::make_unique<MarkStatements>(m_store.handle());
    // failed() is read before any ROLLBACK, so the message is the failing statement's, not the
    // rollback's.
    const auto fail = [&](bool rollBack) {
        const QString why = m_store.failed();
        if (failure)
            *failure = why;
        if (rollBack)
            m_store.exec("ROLLBACK");
        return false;
    };
    // No transaction is open yet, so there is nothing to roll back.
    if (!m_mark->ok()) {
        const bool result = fail(false);
        m_mark.reset(); // prepared again at the next call
        return result;
    }
    // BEGIN IMMEDIATE takes the write lock at once, waiting up to the busy timeout for another
    // connection's write.
    if (runOnce(m_mark->begin) != SQLITE_DONE)
        return fail(false);
    // An id no longer in the store updates no row and still ends in SQLITE_DONE, so it is passed
    // over.
    for (const qint64 id : ids) {
        sqlite3_bind_int64(m_mark->mark, 1, id);
        // A failure partway rolls back, so no id of the batch stays marked.
        if (runOnce(m_mark->mark) != SQLITE_DONE)
            return fail(true);
    }
    if (runOnce(m_mark->commit) != SQLITE_DONE)
        return fail(true);
    return true;
}

bool Outbox::setAside(qint64 id, QString *failure) {
    SqlStatement s(m_store.handle(), "UPDATE readings SET published = 2 WHERE id = ?1");
    if (s.ok()) {
        s.bind(1, id);
        if (s.step() == SQLITE_DONE)
            return true;
    }
    if (failure)
        *failure = m_store.failed();
    return false;
}

} // namespace store
