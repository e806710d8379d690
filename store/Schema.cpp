#include "store/Schema.h"

#include "store/SqlStatement.h"

#include <sqlite3.h>

namespace store {

namespace {

// The readings in the order they were stored (id); the values as the registers hold them, or
// error. A sensor's last sequence number lives in sensors, so pruning all its rows does not
// start it again at 1. published is for the forwarding of rows, 0 until they are sent.
// clock_suspect is 1 for a row whose time came from a clock the monitor doubted. id_floor holds
// the highest id a prune removed: new ids go above it, so that an id never comes back (the
// publishing reads by id), also in a store that a prune emptied.
const char *const kTables = R"sql(
CREATE TABLE sensors(
  name TEXT PRIMARY KEY NOT NULL,
  last_seq INTEGER NOT NULL
);
CREATE TABLE readings(
  id INTEGER PRIMARY KEY,
  time_ms INTEGER NOT NULL,
  sensor TEXT NOT NULL,
  address INTEGER NOT NULL,
  seq INTEGER NOT NULL,
  ph_hundredths INTEGER,
  raw INTEGER,
  temperature_hundredths INTEGER,
  coefficient_hundredths INTEGER,
  error TEXT,
  published INTEGER NOT NULL DEFAULT 0,
  clock_suspect INTEGER NOT NULL DEFAULT 0,
  CHECK ((error IS NULL) = (ph_hundredths IS NOT NULL)),
  UNIQUE (sensor, seq)
);
CREATE INDEX readings_by_time ON readings(time_ms);
CREATE TABLE id_floor(last_id INTEGER NOT NULL);
INSERT INTO id_floor VALUES (0);
)sql";

// A store of the first version brought to the second: its rows stay as they are.
const char *const kFromVersion1 = R"sql(
ALTER TABLE readings ADD COLUMN clock_suspect INTEGER NOT NULL DEFAULT 0;
CREATE TABLE id_floor(last_id INTEGER NOT NULL);
INSERT INTO id_floor SELECT coalesce(max(id), 0) FROM readings;
)sql";

// The publishing's backlog: only the rows it still has to send, so finding them costs the
// backlog's size, not the store's. A sensor's rows for history, found without a pass over every
// sensor's (on a full store of 6 million rows the index takes seconds to make, once). A store
// made before them gets them when it is brought up to date. SQLite keeps each statement's text as
// written (without IF NOT EXISTS): one line each, as stores made before had them.
const char *const kIndexes = R"sql(
CREATE INDEX IF NOT EXISTS readings_unpublished ON readings(id) WHERE published = 0 AND error IS NULL;
CREATE INDEX IF NOT EXISTS readings_by_sensor_time ON readings(sensor, time_ms);
PRAGMA user_version = 2;
)sql";

bool exec(sqlite3 *db, const char *sql, QString *failure) {
    char *message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    if (failure)
        *failure = QString::fromUtf8(message ? message : sqlite3_errmsg(db));
    sqlite3_free(message);
    return false;
}

} // namespace

SchemaForm schemaForm(sqlite3 *db, int version, QString *failure) {
    // The tables and the two indexes of the current form in one look at the schema.
    SqlStatement s(db, "SELECT count(*), coalesce(sum(type = 'index' AND name IN "
                       "('readings_unpublished', 'readings_by_sensor_time')), 0) "
                       "FROM sqlite_schema");
    if (!s.ok() || s.step() != SQLITE_ROW) {
        if (failure)
            *failure = QString::fromUtf8(sqlite3_errmsg(db));
        return SchemaForm::Foreign;
    }
    if (version == 0)
        return s.integer(0) == 0 ? SchemaForm::Empty : SchemaForm::Foreign;
    if (version == 1)
        return SchemaForm::Older;
    if (version == kSchemaVersion)
        return s.integer(1) == 2 ? SchemaForm::Current : SchemaForm::Older;
    return SchemaForm::Foreign;
}

bool makeCurrent(sqlite3 *db, SchemaForm form, int version, QString *failure) {
    if (form == SchemaForm::Current)
        return true;
    if (form == SchemaForm::Foreign)
        return false;
    const bool done =
        exec(db, "BEGIN IMMEDIATE", failure) &&
        (form != SchemaForm::Empty || exec(db, kTables, failure)) &&
        (form != SchemaForm::Older || version != 1 || exec(db, kFromVersion1, failure)) &&
        exec(db, kIndexes, failure) && exec(db, "COMMIT", failure);
    if (!done)
        exec(db, "ROLLBACK", nullptr);
    return done;
}

} // namespace store
