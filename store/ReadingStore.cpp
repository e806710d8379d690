#include "store/ReadingStore.h"

#include "store/Outbox.h"
#include "store/Schema.h"
#include "store/SqlStatement.h"
#include "store/Writer.h"

#include <QByteArray>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>
#include <sqlite3.h>
#include <utility>

namespace store {

namespace {

bool isCorruption(int rc) {
    rc &= 0xff;
    return rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB;
}

QString errorOf(sqlite3 *db) {
    return QString::fromUtf8(sqlite3_errmsg(db));
}

} // namespace

std::unique_ptr<ReadingStore> ReadingStore::open(const QString &path, Mode mode, QString *error,
                                                 bool *corrupt) {
    if (corrupt)
        *corrupt = false;
    int flags =
        mode == Mode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    QByteArray name = path.toUtf8();
    // A read-only connection to a WAL store makes its -wal and -shm files when they are missing
    // and leaves them behind. Without a -wal no writer has the store open and the file holds
    // every committed row, so it is read as immutable: no lock, no file made.
    std::optional<Snapshot> snapshot;
    const QFileInfo file(path);
    if (mode == Mode::ReadOnly && file.isFile() &&
        !QFileInfo::exists(path + QStringLiteral("-wal"))) {
        snapshot = Snapshot{file.absoluteFilePath(), file.size(), file.lastModified()};
        name = QUrl::fromLocalFile(snapshot->path).toEncoded() + "?mode=ro&immutable=1";
        flags |= SQLITE_OPEN_URI;
    }
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(name.constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        if (error)
            *error = db ? errorOf(db) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close(db);
        return nullptr;
    }
    std::unique_ptr<ReadingStore> store(new ReadingStore(db));
    store->m_snapshot = snapshot;
    sqlite3_busy_timeout(db, 5000);

    const auto fail = [&](const QString &what) {
        if (error)
            *error = what;
        if (corrupt)
            *corrupt = store->corrupt() || isCorruption(sqlite3_extended_errcode(db));
        return nullptr;
    };
    // Reading the version also finds a file that is no database at all. A statement is done
    // with before the next, as an unfinished one holds a transaction open.
    const qint64 schema = store->value("PRAGMA user_version");
    if (schema < 0)
        return fail(store->failed());
    store->m_schema = int(schema);
    if (mode == Mode::ReadOnly)
        return schema == 1 || schema == kSchemaVersion ? std::move(store)
                                                       : fail(QStringLiteral("not a store"));

    if (schema != 0 && schema != 1 && schema != kSchemaVersion)
        return fail(QStringLiteral("store of an unknown version %1").arg(schema));
    QString failure;
    const SchemaForm form = schemaForm(db, int(schema), &failure);
    if (form == SchemaForm::Foreign)
        return fail(failure.isEmpty() ? QStringLiteral("not a store") : failure);
    // auto_vacuum must be chosen before the first table, so that pruning can give pages back to
    // the file system later.
    if (form == SchemaForm::Empty && !store->exec("PRAGMA auto_vacuum = INCREMENTAL", &failure))
        return fail(failure);

    bool inWal = false;
    {
        SqlStatement wal(db, "PRAGMA journal_mode = WAL");
        inWal = wal.ok() && wal.step() == SQLITE_ROW && wal.text(0) == QLatin1String("wal");
    }
    if (!inWal)
        return fail(QStringLiteral("cannot use a write-ahead log: %1").arg(errorOf(db)));
    // A checkpoint cuts the WAL back to 4 MiB, so a long reader does not leave it large.
    if (!store->exec("PRAGMA synchronous = NORMAL", &failure) ||
        !store->exec("PRAGMA journal_size_limit = 4194304", &failure))
        return fail(failure);
    if (!makeCurrent(db, form, int(schema), &failure))
        return fail(failure);
    store->m_schema = kSchemaVersion;
    store->m_path = path;
    return store;
}

ReadingStore::ReadingStore(sqlite3 *db)
    : m_db(db), m_writer(std::make_unique<Writer>(*this)),
      m_outbox(std::make_unique<Outbox>(*this)) {}

ReadingStore::~ReadingStore() {
    close(false);
}

void ReadingStore::close(bool keepWal) {
    // Their statements are finalized before the connection closes.
    m_writer->release();
    m_outbox->release();
    if (m_db && keepWal)
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_close(m_db);
    m_db = nullptr;
}

void ReadingStore::closeKeepingFiles() {
    close(true);
}

void ReadingStore::takeOver(std::unique_ptr<ReadingStore> other) {
    close(false);
    other->m_writer->release();
    other->m_outbox->release();
    m_db = std::exchange(other->m_db, nullptr);
    m_snapshot = other->m_snapshot;
    m_schema = other->m_schema;
    m_path = other->m_path;
    m_corrupt = false;
}

QString ReadingStore::failed() const {
    if (!m_db)
        return QStringLiteral("the store is closed");
    if (isCorruption(sqlite3_extended_errcode(m_db)))
        m_corrupt = true;
    return errorOf(m_db);
}

void ReadingStore::note(int rc) const {
    if (isCorruption(rc))
        m_corrupt = true;
}

bool ReadingStore::exec(const char *sql, QString *failure) {
    if (!m_db) {
        if (failure)
            *failure = failed();
        return false;
    }
    char *message = nullptr;
    const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &message);
    if (rc == SQLITE_OK)
        return true;
    note(rc);
    if (failure)
        *failure = QString::fromUtf8(message ? message : "unknown error");
    sqlite3_free(message);
    return false;
}

qint64 ReadingStore::value(const char *sql) const {
    if (!m_db)
        return -1;
    SqlStatement s(m_db, sql);
    if (!s.ok()) {
        failed();
        return -1;
    }
    const int rc = s.step();
    note(rc);
    return rc == SQLITE_ROW ? s.integer(0) : -1;
}

QString ReadingStore::lastError() const {
    return failed();
}

QString ReadingStore::integrityCheck() const {
    return check("PRAGMA integrity_check");
}

QString ReadingStore::quickCheck() const {
    return check("PRAGMA quick_check");
}

QString ReadingStore::check(const char *sql) const {
    if (!m_db)
        return failed();
    SqlStatement s(m_db, sql);
    if (!s.ok())
        return failed();
    QStringList lines;
    int rc;
    while ((rc = s.step()) == SQLITE_ROW)
        lines.append(s.text(0));
    note(rc);
    if (lines.isEmpty())
        return failed();
    const QString result = lines.join(QLatin1Char('\n'));
    if (result != QLatin1String("ok"))
        m_corrupt = true;
    return result;
}

qint64 ReadingStore::newestTimeMs() const {
    // Read down the time index from its end to the first row of a trusted clock.
    return value("SELECT coalesce((SELECT time_ms FROM readings WHERE clock_suspect = 0 "
                 "ORDER BY time_ms DESC LIMIT 1), 0)");
}

qint64 ReadingStore::lastId() const {
    return value("SELECT max(coalesce((SELECT max(id) FROM readings), 0), "
                 "(SELECT last_id FROM id_floor))");
}

qint64 ReadingStore::lastSeq(const QString &sensor) const {
    if (!m_db)
        return -1;
    SqlStatement s(m_db, "SELECT last_seq FROM sensors WHERE name = ?1");
    if (!s.ok())
        return -1;
    s.bind(1, sensor);
    const int rc = s.step();
    note(rc);
    if (rc == SQLITE_ROW)
        return s.integer(0);
    return rc == SQLITE_DONE ? 0 : -1;
}

qint64 ReadingStore::usedBytes() const {
    return (value("PRAGMA page_count") - value("PRAGMA freelist_count")) *
           value("PRAGMA page_size");
}

std::vector<StoredReading> ReadingStore::rows(const QString &sensor, qint64 sinceMs,
                                              qint64 untilMs) const {
    std::vector<StoredReading> out;
    forEachRow(
        [&out](const StoredReading &r) {
            out.push_back(r);
            return true;
        },
        sensor, sinceMs, untilMs);
    return out;
}

bool ReadingStore::forEachRow(const std::function<bool(const StoredReading &)> &visit,
                              const QString &sensor, qint64 sinceMs, qint64 untilMs) const {
    if (!m_db)
        return false;
    const StoreReader reader(m_db, m_schema);
    const bool read = reader.forEachRow(visit, RowFilter{sensor, sinceMs, untilMs});
    note(reader.lastResult());
    return read;
}

std::optional<std::map<QString, SensorSummary>>
ReadingStore::summaries(const RowFilter &filter, const std::function<bool()> &stop) const {
    if (!m_db)
        return std::nullopt;
    const StoreReader reader(m_db, m_schema);
    auto result = reader.summaries(filter, stop);
    note(reader.lastResult());
    return result;
}

bool ReadingStore::stillAtPath() const {
    if (!m_db || m_path.isEmpty())
        return true;
    // SQLite compares the path's inode with the open file's.
    int moved = 0;
    return sqlite3_file_control(m_db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK ||
           moved == 0;
}

bool ReadingStore::unchangedSinceOpen() const {
    if (!m_snapshot)
        return true;
    // A writer makes the -wal when it opens the store and changes the file at a checkpoint.
    const QFileInfo now(m_snapshot->path);
    return !QFileInfo::exists(m_snapshot->path + QStringLiteral("-wal")) &&
           now.size() == m_snapshot->size && now.lastModified() == m_snapshot->modified;
}

} // namespace store
