#pragma once
// A stored row as the fields of its JSON (operations/ReadingJson.h): every key a row has. The
// state message's payload and history --json both start from it, so that a consumer of the
// broker and a reader of the store see the same keys and numbers.
#include "operations/ReadingJson.h"
#include "store/StoredReading.h"

namespace store {

ReadingFields storedReadingFields(const StoredReading &row);

} // namespace store
