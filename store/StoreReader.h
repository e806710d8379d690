#pragma once
// The store's read side: its rows by sensor and time, and what they come to per sensor, on a
// connection its owner opened (read-only for history, the writer's own for the monitor). Each
// query names only the terms it is given, so that SQLite can take the index that fits them: a
// sensor's rows through readings(sensor, time_ms), a time range through readings(time_ms), all
// rows by a plain pass over the table.
#include "store/StoredReading.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace store {

// Rows of one sensor (empty: all) with sinceMs <= time <= untilMs.
struct RowFilter {
    QString sensor;
    qint64 sinceMs = std::numeric_limits<qint64>::min();
    qint64 untilMs = std::numeric_limits<qint64>::max();
};

// What one sensor's rows come to.
struct SensorSummary {
    qint64 first = 0; // the earliest and latest time
    qint64 last = 0;
    qint64 rows = 0;
    qint64 errors = 0; // rows of failed polls
    qint64 phSum = 0;  // hundredths, over the rows with values
    int phMin = std::numeric_limits<int>::max();
    int phMax = std::numeric_limits<int>::min();
    qint64 good() const { return rows - errors; }
};

class StoreReader {
public:
    // schema: the store's version (1 has no clock_suspect, read as 0).
    StoreReader(sqlite3 *db, int schema) : m_db(db), m_schema(schema) {}

    // The rows in the order they were stored, handed to visit one at a time; visit returns false
    // to stop early. False when they could not be read to the end.
    bool forEachRow(const std::function<bool(const StoredReading &)> &visit,
                    const RowFilter &filter) const;

    // Each sensor's summary, by name, in one pass that keeps no row; nullopt when the rows could
    // not be read to the end, or stop() said so (asked every few thousand rows).
    std::optional<std::map<QString, SensorSummary>>
    summaries(const RowFilter &filter, const std::function<bool()> &stop = {}) const;

    // The result code of the last query, for the owner to tell a damaged file.
    int lastResult() const { return m_rc; }

    // The statements the two run, with ?1 the sensor, ?2 since and ?3 until.
    static QByteArray rowsQuery(const RowFilter &filter, int schema);
    // The columns rowAt() reads, in its order, and the reading of a statement's row of them.
    static QByteArray columns(int schema);
    static StoredReading rowAt(sqlite3_stmt *stmt);
    static QByteArray summaryQuery(const RowFilter &filter);

private:
    sqlite3 *m_db;
    int m_schema;
    mutable int m_rc = 0;
};

} // namespace store
