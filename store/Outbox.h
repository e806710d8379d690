#pragma once
// The store as the outbox of the publishing, on the publishing's own connection: unpublished()
// hands out the rows with values that the broker has not acknowledged, a batch at a time, and
// markPublished() marks them once it has. Rows of failed polls are never published: the query
// skips them, and they keep published = 0. A reading that can never be published is set aside
// (published = 2) and kept, and pruned, like a published one.
#include "store/StoredReading.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <memory>
#include <vector>

struct sqlite3_stmt;

namespace store {

class ReadingStore;

class Outbox {
public:
    explicit Outbox(ReadingStore &store);
    ~Outbox();
    Outbox(const Outbox &) = delete;
    Outbox &operator=(const Outbox &) = delete;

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
    // Sets a reading aside that can never be published (published = 2). False with *failure set.
    bool setAside(qint64 id, QString *failure = nullptr);

    // The connection's last error, for messages.
    QString lastError() const;

    // The statement unpublished() runs: ?1 the id after which, ?2 the batch's size.
    static QByteArray unpublishedQuery();

    // Finalizes the kept statements (before the connection closes); made again at the next use.
    void release();

private:
    ReadingStore &m_store;
    // markPublished()'s statements, prepared at its first call and kept.
    struct MarkStatements;
    std::unique_ptr<MarkStatements> m_mark;
    // unpublished()'s, kept likewise: a backlog is read a batch at a time.
    mutable sqlite3_stmt *m_unpublished = nullptr;
};

} // namespace store
