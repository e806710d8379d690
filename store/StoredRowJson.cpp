/*
 * Gives one stored row as JSON text, built from its reading fields.
 */
#include "store/StoredRowJson.h"

#include "store/StoredReadingFields.h"

namespace store {

QByteArray storedRowJson(const StoredReading &r) {
    return readingJson(storedReadingFields(r));
}

} // namespace store
