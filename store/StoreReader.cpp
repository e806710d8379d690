/*
 * Builds the readings queries for a schema version and a filter, and runs them on the reader's
 * connection. forEachRow hands each row, in id order, to a visitor. summaries folds the rows into
 * per-sensor counts, time spans and pH hundredths figures. Both keep the last SQLite result code
 * in m_rc.
 */
#include "store/StoreReader.h"

#include "store/SqlStatement.h"

#include <QByteArrayList>
#include <algorithm>
#include <string>
#include <unordered_map>

namespace store {

namespace {

// The terms the filter gives, and only those: "?1 = '' OR sensor = ?1" or an unbounded
// BETWEEN would keep SQLite from the index that fits.
QByteArray whereOf(const RowFilter &f) {
    QByteArrayList terms;
    if (!f.sensor.isEmpty())
        terms << "sensor = ?1";
    if (f.sinceMs != std::numeric_limits<qint64>::min())
        terms << "time_ms >= ?2";
    if (f.untilMs != std::numeric_limits<qint64>::max())
        terms << "time_ms <= ?3";
    return terms.isEmpty() ? QByteArray() : " WHERE " + terms.join(" AND ");
}

// Binding all three is harmless, since a number past the statement's parameters is passed over.
// The fixed numbers let each term keep its placeholder whichever others are left out.
void bindFilter(SqlStatement &s, const RowFilter &f) {
    s.bind(1, f.sensor);
    s.bind(2, f.sinceMs);
    s.bind(3, f.untilMs);
}

} // namespace

// The order is the one rowAt reads by index, with clock_suspect (or the literal 0) at 11.
QByteArray StoreReader::columns(int schema) {
    // A store of the first version, read as it is, has no clock_suspect.
    return QByteArrayLiteral("id, time_ms, sensor, address, seq, ph_hundredths, raw, "
                             "temperature_hundredths, coefficient_hundredths, error, published, ") +
           (schema >= 2 ? "clock_suspect" : "0");
}

StoredReading StoreReader::rowAt(sqlite3_stmt *s) {
    const auto text = [s](int column) {
        const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(s, column));
        return QString::fromUtf8(bytes, sqlite3_column_bytes(s, column));
    };
    StoredReading r;
    r.id = sqlite3_column_int64(s, 0);
    r.timeMs = sqlite3_column_int64(s, 1);
    r.sensor = text(2);
    r.address = sqlite3_column_int(s, 3);
    r.seq = sqlite3_column_int64(s, 4);
    // A NULL ph_hundredths marks an error row: only its error text is read, and record is not set.
    if (sqlite3_column_type(s, 5) == SQLITE_NULL) {
        r.error = text(9);
    } else {
        r.record = SensorRecord{sqlite3_column_int(s, 5), sqlite3_column_int(s, 6),
                                sqlite3_column_int(s, 7), sqlite3_column_int(s, 8)};
    }
    r.published = sqlite3_column_int64(s, 10) != 0;
    r.clockSuspect = sqlite3_column_int64(s, 11) != 0;
    return r;
}

QByteArray StoreReader::rowsQuery(const RowFilter &filter, int schema) {
    return "SELECT " + columns(schema) + " FROM readings" + whereOf(filter) + " ORDER BY id";
}

QByteArray StoreReader::summaryQuery(const RowFilter &filter) {
    // No order and no grouping: SQLite would sort the whole store for either.
    return "SELECT sensor, time_ms, ph_hundredths FROM readings" + whereOf(filter);
}

bool StoreReader::forEachRow(const std::function<bool(const StoredReading &)> &visit,
                             const RowFilter &filter) const {
    SqlStatement s(m_db, rowsQuery(filter, m_schema).constData());
    if (!s.ok()) {
        m_rc = sqlite3_errcode(m_db);
        return false;
    }
    bindFilter(s, filter);
    while ((m_rc = s.step()) == SQLITE_ROW) {
        // A visitor returning false ends the walk early, and that still counts as success.
        if (!visit(rowAt(s.get())))
            return true;
    }
    // Any result but DONE means an error mid-way, so the walk fails, with m_rc kept for the
    // caller.
    return m_rc == SQLITE_DONE;
}

std::optional<std::map<QString, SensorSummary>>
StoreReader::summaries(const RowFilter &filter, const std::function<bool()> &stop) const {
    SqlStatement s(m_db, summaryQuery(filter).constData());
    if (!s.ok()) {
        m_rc = sqlite3_errcode(m_db);
        return std::nullopt;
    }
    bindFilter(s, filter);
    // Keyed by the name's bytes as stored: no text is decoded per row.
    std::unordered_map<std::string, SensorSummary> bySensor;
    qint64 count = 0;
    while ((m_rc = s.step()) == SQLITE_ROW) {
        // stop is polled once per 4096 rows, so checking for a cancel costs little. A cancel
        // yields nullopt, as an error does.
        if (stop && ++count % 4096 == 0 && stop())
            return std::nullopt;
        const auto *name = reinterpret_cast<const char *>(sqlite3_column_text(s.get(), 0));
        SensorSummary &sum =
            bySensor[std::string(name, std::size_t(sqlite3_column_bytes(s.get(), 0)))];
        const qint64 time = s.integer(1);
        // A sensor's first row sets both ends; later rows widen them. For example, times 50, 20,
        // 80 give first 20 and last 80.
        sum.first = sum.rows == 0 ? time : std::min(sum.first, time);
        sum.last = sum.rows == 0 ? time : std::max(sum.last, time);
        ++sum.rows;
        // An error row counts toward rows and the time span, but not toward the pH figures.
        if (s.isNull(2)) {
            ++sum.errors;
            continue;
        }
        const int ph = int(s.integer(2));
        sum.phSum += ph;
        sum.phMin = std::min(sum.phMin, ph);
        sum.phMax = std::max(sum.phMax, ph);
    }
    if (m_rc != SQLITE_DONE)
        return std::nullopt;
    // Names are decoded once per sensor here, and the std::map orders the result by name.
    std::map<QString, SensorSummary> out;
    for (auto &[name, sum] : bySensor)
        out.emplace(QString::fromStdString(name), sum);
    return out;
}

} // namespace store
