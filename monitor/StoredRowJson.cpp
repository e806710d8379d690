/*
 * Serializes a stored row through storedReadingFields, the shared field set.
 */
#include "monitor/StoredRowJson.h"

#include "monitor/StoredReadingFields.h"

namespace monitor {

QByteArray storedRowJson(const StoredReading &r) {
    return readingJson(storedReadingFields(r));
}

} // namespace monitor
