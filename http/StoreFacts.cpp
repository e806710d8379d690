#include "http/StoreFacts.h"

#include "store/Outbox.h"
#include "store/ReadingStore.h"

namespace http {

StoreFacts readStoreFacts(const QString &path) {
    StoreFacts facts;
    const auto connection =
        store::ReadingStore::open(path, store::ReadingStore::Mode::ReadOnly, &facts.error);
    if (!connection)
        return facts;
    facts.usedBytes = connection->usedBytes();
    facts.unpublished = connection->outbox().unpublishedCount();
    // Ids rise with each append: the first row is the oldest kept (by the order stored).
    connection->forEachRow([&](const store::StoredReading &row) {
        facts.oldestTimeMs = row.timeMs;
        return false;
    });
    facts.readable = facts.usedBytes >= 0 && facts.unpublished >= 0;
    if (!facts.readable)
        facts.error = connection->lastError();
    return facts;
}

} // namespace http
