#pragma once
// A stored row as one JSON Lines object: history --json and the monitor's /api/readings print
// exactly this, the reading's JSON (operations/ReadingJson.h) with the sensor after the time.
#include "store/StoredReading.h"

#include <QByteArray>

namespace store {

QByteArray storedRowJson(const StoredReading &row);

} // namespace store
