#pragma once
// A stored row as the fields of its JSON (operations/ReadingJson.h): every key a row has. The
// state message's payload and history --json both start from it, so that a consumer of the
// broker and a reader of the store see the same keys and numbers.
#include "monitor/ReadingStore.h"
#include "operations/ReadingJson.h"

namespace monitor {

ReadingFields storedReadingFields(const StoredReading &row);

} // namespace monitor
