/*
 * Copies a stored row's reading fields into the ReadingFields the JSON writer takes, leaving the
 * row's id and published flag out.
 */
#include "store/StoredReadingFields.h"

namespace store {

ReadingFields storedReadingFields(const StoredReading &r) {
    ReadingFields fields;
    fields.timeMs = r.timeMs;
    fields.sensor = r.sensor;
    fields.seq = r.seq;
    fields.address = r.address;
    fields.record = r.record;
    fields.error = r.error;
    fields.clockSuspect = r.clockSuspect;
    return fields;
}

} // namespace store
