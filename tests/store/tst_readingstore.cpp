// The store of every poll: sequence numbers across reopening, values and errors as written,
// pruning by age and by size, a read-only reader beside the writer, and a writer killed in the
// middle of its appends. The kill test runs this same program as the writer
// (--append-until-killed FILE), which prints "SENSOR SEQ" for every row once append() returned.
#include "store/ReadingStore.h"
#include "store/StoreAside.h"
#include "tests/support/StoreRows.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <limits>
#include <map>
#include <set>
#include <sqlite3.h>

using store::ReadingStore;

namespace {

constexpr qint64 kDayMs = 86400000;
const SensorRecord kRecord{712, -150, -5, 100};

std::unique_ptr<ReadingStore> openStore(const QString &path,
                                        ReadingStore::Mode mode = ReadingStore::Mode::ReadWrite) {
    QString error;
    auto store = ReadingStore::open(path, mode, &error);
    if (!store)
        qWarning("cannot open %s: %s", qPrintable(path), qPrintable(error));
    return store;
}

// SQLite's plan for a statement the store runs, its steps joined by "; ".
QString planOf(const QString &file, const QByteArray &query) {
    sqlite3 *db = nullptr;
    QStringList steps;
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt *plan = nullptr;
        if (sqlite3_prepare_v2(db, ("EXPLAIN QUERY PLAN " + query).constData(), -1, &plan,
                               nullptr) == SQLITE_OK)
            while (sqlite3_step(plan) == SQLITE_ROW)
                steps << QString::fromUtf8(
                    reinterpret_cast<const char *>(sqlite3_column_text(plan, 3)));
        sqlite3_finalize(plan);
    }
    sqlite3_close(db);
    if (steps.isEmpty())
        qWarning("no plan for %s", query.constData());
    return steps.join(QStringLiteral("; "));
}

QList<qint64> seqsOf(const ReadingStore &store, const QString &sensor) {
    QList<qint64> seqs;
    for (const store::StoredReading &r : store.rows(sensor))
        seqs.append(r.seq);
    return seqs;
}

// The writer of the kill test: appends rows of three sensors as fast as it can until killed.
int appendUntilKilled(const char *path) {
    QString error;
    auto store =
        ReadingStore::open(QString::fromLocal8Bit(path), ReadingStore::Mode::ReadWrite, &error);
    if (!store) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    for (int i = 0;; ++i) {
        const QString sensor = QStringLiteral("tank-%1").arg(i % 3);
        const store::Appended row = appendRow(*store, QDateTime::currentMSecsSinceEpoch(), sensor,
                                              i % 3 + 1, SensorRecord{i % 1400, i, 2500, 100}, {});
        if (!row) {
            std::fprintf(stderr, "%s\n", qPrintable(row.failure));
            return 1;
        }
        std::printf("%s %lld\n", qPrintable(sensor), static_cast<long long>(row.row->seq));
        std::fflush(stdout);
    }
}

} // namespace

class TstReadingStore : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString path(const char *name) const { return m_dir.filePath(QString::fromLatin1(name)); }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // Each sensor counts on its own and goes on after the store is closed and opened again,
    // and after all of its rows were pruned.
    void sequencePerSensorGoesOnAfterReopen() {
        const QString file = path("seq.sqlite");
        {
            auto store = openStore(file);
            QVERIFY(store);
            QCOMPARE(seqOf(appendRow(*store, 1000, "a", 1, kRecord, {})), 1);
            QCOMPARE(seqOf(appendRow(*store, 1001, "a", 1, std::nullopt, "timeout")), 2);
            QCOMPARE(seqOf(appendRow(*store, 1002, "b", 2, kRecord, {})), 1);
        }
        {
            auto store = openStore(file);
            QVERIFY(store);
            QCOMPARE(seqOf(appendRow(*store, 2000, "a", 1, kRecord, {})), 3);
            QCOMPARE(seqOf(appendRow(*store, 2001, "b", 2, kRecord, {})), 2);
            // Every row so far is older than a day at 10 days: all go, the counters stay.
            QCOMPARE(store->writer().prune(10 * kDayMs, 1, 0, false).byAge, 5);
        }
        auto store = openStore(file);
        QVERIFY(store);
        QCOMPARE(seqOf(appendRow(*store, 20 * kDayMs, "a", 1, kRecord, {})), 4);
        QCOMPARE(seqOf(appendRow(*store, 20 * kDayMs, "b", 2, kRecord, {})), 3);
        QCOMPARE(seqsOf(*store, "a"), QList<qint64>{4});
        QCOMPARE(store->integrityCheck(), QStringLiteral("ok"));
    }

    // A row comes back as written: time, name, address, and the values (signed ones and the
    // full unsigned range kept) or the error; never both, and not yet published.
    void valuesAndErrorsRoundTrip() {
        auto store = openStore(path("roundtrip.sqlite"));
        QVERIFY(store);
        const qint64 t0 = 1797148800123; // 2026-12-13T08:00:00.123Z
        QVERIFY(appendRow(*store, t0, "tank-1", 1, kRecord, {}));
        QVERIFY(appendRow(*store, t0 + 1, "tank-2", 247, SensorRecord{65535, 32767, -32768, 65535},
                          {}));
        QVERIFY(appendRow(*store, t0 + 2, "tank-1", 1, std::nullopt,
                          QStringLiteral("no reply, 300 ms")));

        const std::vector<store::StoredReading> rows = store->rows();
        QCOMPARE(rows.size(), std::size_t(3));
        QCOMPARE(rows[0].timeMs, t0);
        QCOMPARE(rows[0].sensor, QStringLiteral("tank-1"));
        QCOMPARE(rows[0].address, 1);
        QVERIFY(rows[0].record);
        QCOMPARE(rows[0].record->phHundredths, 712);
        QCOMPARE(rows[0].record->raw, -150);
        QCOMPARE(rows[0].record->temperatureHundredths, -5);
        QCOMPARE(rows[0].record->coefficientHundredths, 100);
        QVERIFY(rows[0].error.isEmpty());
        QVERIFY(!rows[0].published);

        QCOMPARE(rows[1].address, 247);
        QVERIFY(rows[1].record);
        QCOMPARE(rows[1].record->phHundredths, 65535);
        QCOMPARE(rows[1].record->raw, 32767);
        QCOMPARE(rows[1].record->temperatureHundredths, -32768);
        QCOMPARE(rows[1].record->coefficientHundredths, 65535);

        QCOMPARE(rows[2].timeMs, t0 + 2);
        QVERIFY(!rows[2].record);
        QCOMPARE(rows[2].error, QStringLiteral("no reply, 300 ms"));
        QCOMPARE(rows[2].seq, 2);

        // The filters by sensor and time.
        QCOMPARE(store->rows("tank-2").size(), std::size_t(1));
        QCOMPARE(store->rows({}, t0 + 1, t0 + 2).size(), std::size_t(2));
    }

    // Rows older than keepDays before now go; one exactly keepDays old stays.
    void pruneByAge() {
        auto store = openStore(path("age.sqlite"));
        QVERIFY(store);
        const qint64 now = 1797148800000;
        const qint64 limit = now - 90 * kDayMs;
        const QList<qint64> times{limit - kDayMs, limit - 1, limit, now - kDayMs, now};
        for (qint64 t : times)
            QVERIFY(appendRow(*store, t, "a", 1, kRecord, {}));

        // Rows nobody publishes (no broker) go by age whether published or not.
        const store::PruneCount pruned =
            store->writer().prune(now, 90, 0, /*keepUnpublished=*/false);
        QCOMPARE(pruned.byAge, 2);
        QCOMPARE(pruned.bySize, 0);
        QList<qint64> left;
        for (const store::StoredReading &r : store->rows())
            left.append(r.timeMs);
        QCOMPARE(left, (QList<qint64>{limit, now - kDayMs, now}));
        QCOMPARE(store->writer().prune(now, 90, 0, false).total(), 0);
    }

    // Over the size, the oldest rows go until the data fit, the count says how many, and the
    // file itself shrinks to the limit.
    void pruneBySizeOldestFirst() {
        const QString file = path("size.sqlite");
        auto store = openStore(file);
        QVERIFY(store);
        const QString error(200, QLatin1Char('x')); // rows of some size, so the file grows fast
        constexpr int kRows = 4000;
        for (int i = 0; i < kRows; ++i)
            QVERIFY(appendRow(*store, i, QStringLiteral("s%1").arg(i % 2), 1, std::nullopt, error));
        const qint64 full = store->usedBytes();
        QVERIFY2(full > 800 * 1024, qPrintable(QString::number(full)));

        const qint64 limit = full / 2;
        const store::PruneCount pruned = store->writer().prune(kRows, 0, limit);
        QCOMPARE(pruned.byAge, 0);
        QVERIFY(pruned.bySize > 0);
        QVERIFY2(store->usedBytes() <= limit, qPrintable(QString::number(store->usedBytes())));
        QVERIFY2(QFileInfo(file).size() <= limit,
                 qPrintable(QString::number(QFileInfo(file).size())));

        // Exactly the oldest went: what is left is the newest rows, in one piece.
        const std::vector<store::StoredReading> rows = store->rows();
        QCOMPARE(qint64(rows.size()), kRows - pruned.bySize);
        QCOMPARE(rows.front().timeMs, pruned.bySize);
        QCOMPARE(rows.back().timeMs, kRows - 1);
        // Less than the whole: not far more than the excess went.
        QVERIFY2(pruned.bySize < kRows * 3 / 4, qPrintable(QString::number(pruned.bySize)));
        QCOMPARE(store->integrityCheck(), QStringLiteral("ok"));
    }

    // The outbox: the rows with values not yet published, a batch at a time from an id on, in
    // the order stored; failed polls and marked rows never among them, across reopening; and
    // found through their own index, not by a walk over the whole table.
    void unpublishedInBatchesAndMarked() {
        const QString file = path("outbox.sqlite");
        std::vector<qint64> good; // ids of the rows with values, in order
        {
            auto store = openStore(file);
            QVERIFY(store);
            for (int i = 0; i < 10; ++i) {
                const bool failed = i % 3 == 2;
                QVERIFY(appendRow(*store, i, i % 2 ? "b" : "a", 1,
                                  failed ? std::nullopt : std::optional(kRecord),
                                  failed ? "timeout" : QString()));
            }
            for (const store::StoredReading &r : store->rows())
                if (r.record)
                    good.push_back(r.id);
            QCOMPARE(good.size(), std::size_t(7));
            QCOMPARE(store->outbox().unpublishedCount(), 7);
            // Marked: the second and the fifth, and an id the store never had.
            QVERIFY(store->outbox().markPublished({good[1], good[4], 999}));
        }
        auto store = openStore(file);
        QVERIFY(store);
        QCOMPARE(store->outbox().unpublishedCount(), 5);
        std::vector<qint64> seen;
        qint64 after = 0;
        for (;;) {
            bool ok = false;
            const std::vector<store::StoredReading> batch =
                store->outbox().unpublished(after, 2, &ok);
            QVERIFY(ok);
            QVERIFY(batch.size() <= 2);
            if (batch.empty())
                break;
            for (const store::StoredReading &r : batch) {
                QVERIFY(r.record);
                QVERIFY(!r.published);
                seen.push_back(r.id);
            }
            after = batch.back().id;
        }
        QCOMPARE(seen, (std::vector<qint64>{good[0], good[2], good[3], good[5], good[6]}));
        const std::vector<store::StoredReading> rows = store->rows();
        QCOMPARE(std::count_if(rows.begin(), rows.end(),
                               [](const store::StoredReading &r) { return r.published; }),
                 2);

        const QString detail = planOf(file, store::Outbox::unpublishedQuery());
        QVERIFY2(detail.contains(QLatin1String("readings_unpublished")), qPrintable(detail));
    }

    // Pruning says how many of the rows it dropped were readings not yet published, by age and
    // by size; failed polls and published rows are not among them.
    void pruneCountsUnpublished() {
        auto store = openStore(path("prune-unpublished.sqlite"));
        QVERIFY(store);
        const QString error(200, QLatin1Char('x'));
        constexpr int kRows = 4000;
        std::vector<qint64> toMark;
        for (int i = 0; i < kRows; ++i) {
            const bool failed = i % 2 == 1;
            QVERIFY(appendRow(*store, i, "a", 1, failed ? std::nullopt : std::optional(kRecord),
                              failed ? error : QString()));
        }
        for (const store::StoredReading &r : store->rows())
            if (r.record && r.timeMs % 8 == 0)
                toMark.push_back(r.id); // every fourth reading with values
        QVERIFY(store->outbox().markPublished(toMark));
        // By age: times 0..99 go; of their 50 readings, 13 were published (0, 8, ..., 96).
        const store::PruneCount byAge = store->writer().prune(100 + kDayMs, 1, 0, false);
        QCOMPARE(byAge.byAge, 100);
        QCOMPARE(byAge.unpublished, 37);

        const std::vector<store::StoredReading> before = store->rows();
        const store::PruneCount bySize =
            store->writer().prune(100 + kDayMs, 0, store->usedBytes() / 2);
        QVERIFY(bySize.bySize > 0);
        const qint64 expected =
            std::count_if(before.begin(), before.begin() + bySize.bySize,
                          [](const store::StoredReading &r) { return r.record && !r.published; });
        QVERIFY(expected > 0);
        QCOMPARE(bySize.unpublished, expected);
    }

    // A prune that SQLite refuses says why, takes no row and leaves no transaction open: the
    // next append still commits. A trigger that refuses every delete stands for the fault.
    void pruneReportsItsFailure() {
        struct Case {
            const char *name;
            int keepDays;
            qint64 maxBytes;
        };
        for (const Case &c : {Case{"age", 1, 0}, Case{"size", 0, 1}, Case{"both", 1, 1}}) {
            const QString file = path(QByteArray("refused-").append(c.name).constData());
            auto store = openStore(file);
            QVERIFY(store);
            for (int i = 0; i < 5; ++i)
                QVERIFY(appendRow(*store, i, "a", 1, kRecord, {}));
            sqlite3 *db = nullptr;
            QCOMPARE(sqlite3_open(file.toUtf8().constData(), &db), SQLITE_OK);
            const int rc = sqlite3_exec(db,
                                        "CREATE TRIGGER refuse BEFORE DELETE ON readings "
                                        "BEGIN SELECT RAISE(ABORT, 'deleting refused'); END",
                                        nullptr, nullptr, nullptr);
            sqlite3_close(db);
            QCOMPARE(rc, SQLITE_OK);

            const store::PruneCount count =
                store->writer().prune(10 * kDayMs, c.keepDays, c.maxBytes, false);
            QVERIFY2(count.error.contains(QLatin1String("deleting refused")),
                     qPrintable(QStringLiteral("%1: '%2'").arg(c.name, count.error)));
            QCOMPARE(count.total(), 0);
            QCOMPARE(store->rows().size(), std::size_t(5));
            QVERIFY2(appendRow(*store, 6, "a", 1, kRecord, {}), c.name);
            QCOMPARE(store->rows().size(), std::size_t(6));
        }
        // A prune that runs through says nothing.
        auto store = openStore(path("prune-fine.sqlite"));
        QVERIFY(store);
        QVERIFY(appendRow(*store, 0, "a", 1, kRecord, {}));
        const store::PruneCount count = store->writer().prune(10 * kDayMs, 1, 1, false);
        QCOMPARE(count.error, QString());
        QCOMPARE(count.total(), 1);
    }

    // What each sensor's rows come to, under each filter: rows, failed polls, first and last
    // time, and the pH over the rows with values only.
    void summariesPerSensor() {
        auto store = openStore(path("summaries.sqlite"));
        QVERIFY(store);
        const auto reading = [](int ph) { return std::optional(SensorRecord{ph, 0, 2500, 100}); };
        QVERIFY(appendRow(*store, 3, "a", 1, reading(720), {}));
        QVERIFY(appendRow(*store, 1, "a", 1, reading(700), {})); // a clock set back: stored later
        QVERIFY(appendRow(*store, 2, "a", 1, std::nullopt, QStringLiteral("no reply")));
        QVERIFY(appendRow(*store, 2, "b", 2, reading(650), {}));
        QVERIFY(appendRow(*store, 4, "b", 2, std::nullopt, QStringLiteral("no reply")));

        struct Expected {
            qint64 first, last, rows, errors, phSum;
            int phMin, phMax;
        };
        constexpr int kNone = 0;
        struct Case {
            const char *name;
            store::RowFilter filter;
            std::map<QString, Expected> expected;
        };
        const qint64 kMin = std::numeric_limits<qint64>::min();
        const Case cases[] = {
            {"all", {}, {{"a", {1, 3, 3, 1, 1420, 700, 720}}, {"b", {2, 4, 2, 1, 650, 650, 650}}}},
            {"one sensor", {QStringLiteral("a"), kMin, 2}, {{"a", {1, 2, 2, 1, 700, 700, 700}}}},
            {"a range",
             {{}, 2, 3},
             {{"a", {2, 3, 2, 1, 720, 720, 720}}, {"b", {2, 2, 1, 0, 650, 650, 650}}}},
            {"errors only", {QStringLiteral("b"), 3}, {{"b", {4, 4, 1, 1, 0, kNone, kNone}}}},
            {"no such sensor", {QStringLiteral("c")}, {}},
        };
        for (const Case &c : cases) {
            const auto got = store->summaries(c.filter);
            QVERIFY2(got, c.name);
            QCOMPARE(got->size(), c.expected.size());
            for (const auto &[name, want] : c.expected) {
                QVERIFY2(got->count(name), c.name);
                const store::SensorSummary &s = got->at(name);
                const QString what = QStringLiteral("%1 %2").arg(c.name, name);
                QVERIFY2(s.first == want.first && s.last == want.last, qPrintable(what));
                QVERIFY2(s.rows == want.rows && s.errors == want.errors, qPrintable(what));
                if (s.good() > 0)
                    QVERIFY2(s.phSum == want.phSum && s.phMin == want.phMin &&
                                 s.phMax == want.phMax,
                             qPrintable(what));
                else
                    QCOMPARE(s.phSum, 0);
            }
        }
        // Asked to stop, it gives no answer rather than a partial one.
        for (int i = 0; i < 5000; ++i)
            QVERIFY(appendRow(*store, 10 + i, "c", 3, reading(700), {}));
        QVERIFY(!store->summaries({}, [] { return true; }));
    }

    // The history's queries take the index that fits their filter: a sensor's rows through
    // (sensor, time_ms), a time range through time_ms, and the summary of all rows a plain pass
    // with no sort. A query that lost its index would read the whole store for one sensor's day.
    void readerQueriesTakeTheirIndex() {
        const QString file = path("plans.sqlite");
        {
            auto store = openStore(file);
            QVERIFY(store);
            QVERIFY(appendRow(*store, 1, "a", 1, kRecord, {}));
        }
        const qint64 kMax = std::numeric_limits<qint64>::max();
        struct Case {
            const char *name;
            store::RowFilter filter;
            const char *step; // in the plan of both queries
        };
        const Case cases[] = {
            {"sensor's day",
             {QStringLiteral("a"), 1, 2},
             "readings_by_sensor_time (sensor=? AND time_ms>? AND time_ms<?)"},
            {"sensor since",
             {QStringLiteral("a"), 1, kMax},
             "readings_by_sensor_time (sensor=? AND time_ms>?)"},
            {"range", {{}, 1, 2}, "readings_by_time (time_ms>? AND time_ms<?)"},
        };
        for (const Case &c : cases) {
            for (const QByteArray &query : {store::StoreReader::rowsQuery(c.filter, 2),
                                            store::StoreReader::summaryQuery(c.filter)}) {
                const QString plan = planOf(file, query);
                QVERIFY2(plan.contains(QLatin1String(c.step)),
                         qPrintable(QStringLiteral("%1: %2").arg(c.name, plan)));
            }
        }
        // One sensor's whole history: by a sensor index, either one.
        const QString sensorPlan =
            planOf(file, store::StoreReader::summaryQuery({QStringLiteral("a")}));
        QVERIFY2(sensorPlan.contains(QLatin1String("(sensor=?)")), qPrintable(sensorPlan));
        // Everything: one pass over the table, neither an index's detour nor a sort.
        const QString allPlan = planOf(file, store::StoreReader::summaryQuery({}));
        QCOMPARE(allPlan, QStringLiteral("SCAN readings"));
        const QString allRows = planOf(file, store::StoreReader::rowsQuery({}, 2));
        QCOMPARE(allRows, QStringLiteral("SCAN readings"));
    }

    // A second connection, read-only, sees every committed row while the writer is open, and
    // cannot write.
    void readOnlyReaderBesideTheWriter() {
        const QString file = path("shared.sqlite");
        auto writer = openStore(file);
        QVERIFY(writer);
        QVERIFY(appendRow(*writer, 1, "a", 1, kRecord, {}));
        auto reader = openStore(file, ReadingStore::Mode::ReadOnly);
        QVERIFY(reader);
        QCOMPARE(reader->rows().size(), std::size_t(1));
        QVERIFY(appendRow(*writer, 2, "a", 1, std::nullopt, "timeout"));
        QCOMPARE(seqsOf(*reader, "a"), (QList<qint64>{1, 2}));

        const store::Appended refused = appendRow(*reader, 3, "a", 1, kRecord, {});
        QVERIFY(!refused);
        QVERIFY(!refused.failure.isEmpty());
        QCOMPARE(seqOf(appendRow(*writer, 4, "a", 1, kRecord, {})), 3);
    }

    // A reader of a closed store (no -wal beside it) reads every row and leaves the folder and
    // the file as they were; a writer that opens the store meanwhile is noticed.
    void readOnlyReaderOfAClosedStoreMakesNoFile() {
        const QString file = path("closed.sqlite");
        {
            auto writer = openStore(file);
            QVERIFY(writer);
            QVERIFY(appendRow(*writer, 1, "a", 1, kRecord, {}));
            QVERIFY(appendRow(*writer, 2, "a", 1, std::nullopt, "timeout"));
        }
        QVERIFY(!QFileInfo::exists(file + "-wal"));
        QFile original(file);
        QVERIFY(original.open(QIODevice::ReadOnly));
        const QByteArray bytes = original.readAll();
        const QDateTime modified = QFileInfo(file).lastModified();
        {
            auto reader = openStore(file, ReadingStore::Mode::ReadOnly);
            QVERIFY(reader);
            QCOMPARE(seqsOf(*reader, "a"), (QList<qint64>{1, 2}));
            QVERIFY(reader->unchangedSinceOpen());
            QVERIFY(!QFileInfo::exists(file + "-wal"));
            QVERIFY(!QFileInfo::exists(file + "-shm"));
        }
        QVERIFY(!QFileInfo::exists(file + "-wal"));
        QVERIFY(!QFileInfo::exists(file + "-shm"));
        QVERIFY(original.seek(0));
        QCOMPARE(original.readAll(), bytes);
        QCOMPARE(QFileInfo(file).lastModified(), modified);

        auto reader = openStore(file, ReadingStore::Mode::ReadOnly);
        QVERIFY(reader);
        auto writer = openStore(file);
        QVERIFY(writer);
        QVERIFY(!reader->unchangedSinceOpen());
    }

    // What is not a store is refused with a reason, and left as it was.
    void openRefuses() {
        const QString text = path("notes.txt");
        {
            QFile f(text);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(4096, 'n'));
        }
        const QString foreign = path("foreign.sqlite");
        {
            // An SQLite file of someone else's tables.
            sqlite3 *db = nullptr;
            QCOMPARE(sqlite3_open(foreign.toUtf8().constData(), &db), SQLITE_OK);
            QCOMPARE(sqlite3_exec(db, "CREATE TABLE t(x)", nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(db);
        }
        struct Case {
            QString path;
            ReadingStore::Mode mode;
        };
        const QList<Case> cases{
            {path("missing.sqlite"), ReadingStore::Mode::ReadOnly},
            {text, ReadingStore::Mode::ReadWrite},
            {text, ReadingStore::Mode::ReadOnly},
            {foreign, ReadingStore::Mode::ReadWrite},
            {foreign, ReadingStore::Mode::ReadOnly},
            {m_dir.path(), ReadingStore::Mode::ReadWrite},
        };
        for (const Case &c : cases) {
            QString error;
            bool corrupt = true;
            QVERIFY2(!ReadingStore::open(c.path, c.mode, &error, &corrupt), qPrintable(c.path));
            QVERIFY2(!error.isEmpty(), qPrintable(c.path));
            // Only a file that is no database counts as damaged; someone's sound one does not.
            QCOMPARE(corrupt, c.path == text);
        }
        QVERIFY(!QFileInfo::exists(path("missing.sqlite")));
        QCOMPARE(QFileInfo(text).size(), 4096);
    }

    // An id is never given twice: not after a prune emptied the table, nor after a reopen, in a
    // new store as in one made by the first version (which is brought up to date and keeps its
    // rows; read-only, it is read as it is).
    void idsNeverComeBack_data() {
        QTest::addColumn<bool>("firstVersion");
        QTest::newRow("new store") << false;
        QTest::newRow("store of the first version") << true;
    }
    void idsNeverComeBack() {
        QFETCH(bool, firstVersion);
        const QString file = path(firstVersion ? "ids-v1.sqlite" : "ids.sqlite");
        if (firstVersion) {
            sqlite3 *db = nullptr;
            QCOMPARE(sqlite3_open(file.toUtf8().constData(), &db), SQLITE_OK);
            const char *v1 = R"sql(
                PRAGMA auto_vacuum = INCREMENTAL; PRAGMA journal_mode = WAL;
                CREATE TABLE sensors(name TEXT PRIMARY KEY NOT NULL, last_seq INTEGER NOT NULL);
                CREATE TABLE readings(id INTEGER PRIMARY KEY, time_ms INTEGER NOT NULL,
                  sensor TEXT NOT NULL, address INTEGER NOT NULL, seq INTEGER NOT NULL,
                  ph_hundredths INTEGER, raw INTEGER, temperature_hundredths INTEGER,
                  coefficient_hundredths INTEGER, error TEXT,
                  published INTEGER NOT NULL DEFAULT 0,
                  CHECK ((error IS NULL) = (ph_hundredths IS NOT NULL)), UNIQUE (sensor, seq));
                CREATE INDEX readings_by_time ON readings(time_ms);
                INSERT INTO sensors VALUES ('a', 3);
                INSERT INTO readings(time_ms, sensor, address, seq, ph_hundredths, raw,
                  temperature_hundredths, coefficient_hundredths, published)
                  VALUES (1, 'a', 1, 1, 700, 700, 2500, 100, 1),
                         (2, 'a', 1, 2, 701, 701, 2500, 100, 1),
                         (3, 'a', 1, 3, 702, 702, 2500, 100, 0);
                PRAGMA user_version = 1;)sql";
            QCOMPARE(sqlite3_exec(db, v1, nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(db);
            auto reader = openStore(file, ReadingStore::Mode::ReadOnly);
            QVERIFY(reader);
            QCOMPARE(reader->rows().size(), std::size_t(3));
        } else {
            auto store = openStore(file);
            QVERIFY(store);
            for (int k = 1; k <= 3; ++k)
                QCOMPARE(seqOf(appendRow(*store, k, "a", 1, kRecord, {})), k);
        }
        {
            auto store = openStore(file);
            QVERIFY(store);
            const auto rows = store->rows();
            QCOMPARE(rows.size(), std::size_t(3));
            QCOMPARE(rows.back().id, 3);
            QVERIFY(!rows.back().clockSuspect);
            // The size limit takes every row, unpublished or not.
            QCOMPARE(store->writer().prune(10, 0, 1).bySize, 3);
            QVERIFY(store->rows().empty());
            const store::Appended row = appendRow(*store, 10, "a", 1, kRecord, {});
            QCOMPARE(seqOf(row), 4);
            QCOMPARE(idOf(row), 4);
            // A prune by age that takes the newest row (a clock set back) gives its id back
            // neither.
            QVERIFY(store->outbox().markPublished({4}));
            QCOMPARE(store->writer().prune(10 + 2 * kDayMs, 1, 0).byAge, 1);
        }
        auto store = openStore(file);
        QVERIFY(store);
        const store::Appended row = appendRow(*store, 20, "a", 1, kRecord, {});
        QVERIFY(row);
        QCOMPARE(idOf(row), 5);
        QCOMPARE(store->lastId(), 5);
        QCOMPARE(store->integrityCheck(), QStringLiteral("ok"));
    }

    // By age, a reading the broker has not acknowledged stays (a clock set ahead must not cost
    // it); published readings and failed polls go.
    void pruneByAgeKeepsUnpublished() {
        auto store = openStore(path("age-unpublished.sqlite"));
        QVERIFY(store);
        const qint64 published = idOf(appendRow(*store, 1, "a", 1, kRecord, {}));
        QVERIFY(published > 0);
        QVERIFY(appendRow(*store, 2, "a", 1, kRecord, {}));
        QVERIFY(appendRow(*store, 3, "a", 1, std::nullopt, "timeout"));
        QVERIFY(store->outbox().markPublished({published}));
        const store::PruneCount pruned = store->writer().prune(100 * kDayMs, 90, 0);
        QCOMPARE(pruned.byAge, 2);
        QCOMPARE(pruned.unpublished, 0);
        const auto left = store->rows();
        QCOMPARE(left.size(), std::size_t(1));
        QCOMPARE(left.front().timeMs, 2);
    }

    // The owner's least seq makes a gap (a row it could not store, a store made anew), never a
    // step back; a row's clock_suspect comes back as stored, to history and to the publishing.
    void leastSeqAndClockSuspect() {
        auto store = openStore(path("least.sqlite"));
        QVERIFY(store);
        QCOMPARE(seqOf(appendRow(*store, 1, "a", 1, kRecord, {}, /*leastSeq=*/10)), 10);
        QCOMPARE(seqOf(appendRow(*store, 2, "a", 1, kRecord, {})), 11);
        QCOMPARE(seqOf(appendRow(*store, 3, "a", 1, kRecord, {}, 5, /*clockSuspect=*/true)), 12);
        QCOMPARE(seqOf(appendRow(*store, 4, "b", 2, kRecord, {}, 5, true)), 5);
        QCOMPARE(store->lastSeq("a"), 12);
        QCOMPARE(store->lastSeq("c"), 0);
        QList<bool> suspect;
        for (const auto &r : store->outbox().unpublished(0, 10))
            suspect << r.clockSuspect;
        QCOMPARE(suspect, (QList<bool>{false, false, true, true}));
        // The newest time of a trusted clock: the suspect rows do not count.
        QCOMPARE(store->newestTimeMs(), 2);
        // A store made in place of another goes on from its ids.
        QVERIFY(store->writer().raiseIdFloor(100));
        const store::Appended row = appendRow(*store, 5, "a", 1, kRecord, {});
        QVERIFY(row);
        QCOMPARE(idOf(row), 101);
    }

    // A store gone from under its writer: damaged pages are found by the check (and flag the
    // store), a removed file is told, and a file kept aside never takes another's name.
    void damagedRemovedAndKeptAside() {
        const QString file = path("damaged.sqlite");
        {
            auto store = openStore(file);
            QVERIFY(store);
            for (int k = 0; k < 3000; ++k)
                QVERIFY(appendRow(*store, k, "a", 1, kRecord, QString()));
            QCOMPARE(store->quickCheck(), QStringLiteral("ok"));
            QVERIFY(!store->corrupt());
        }
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.size() > 40000);
            QVERIFY(f.seek(8 * 4096 + 100));
            QCOMPARE(f.write(QByteArray(4200, '\x5a')), 4200);
        }
        auto store = openStore(file);
        QVERIFY(store);
        QVERIFY(!store->corrupt());
        QVERIFY(store->quickCheck() != QLatin1String("ok"));
        QVERIFY(store->corrupt());

        const QString gone = path("gone.sqlite");
        auto writer = openStore(gone);
        QVERIFY(writer);
        QVERIFY(appendRow(*writer, 1, "a", 1, kRecord, {}));
        QVERIFY(writer->stillAtPath());
        QVERIFY(QFile::remove(gone));
        QVERIFY(!writer->stillAtPath());
        QVERIFY(
            appendRow(*writer, 2, "a", 1, kRecord, {})); // into the removed file: why it is told
        writer->closeKeepingFiles();
        QVERIFY(!writer->isOpen());
        QVERIFY(!appendRow(*writer, 3, "a", 1, kRecord, {}));

        // Kept aside twice in the same second: two names, the contents as they were.
        const QByteArray before = [&] {
            QFile f(file);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        store->closeKeepingFiles();
        QString error;
        const QString first = store::keepStoreAside(file, "damaged", 1797148800000, &error);
        QVERIFY2(!first.isEmpty(), qPrintable(error));
        QVERIFY(!QFileInfo::exists(file));
        QVERIFY(QFile::copy(first, file));
        const QString second = store::keepStoreAside(file, "damaged", 1797148800000, &error);
        QVERIFY2(!second.isEmpty(), qPrintable(error));
        QCOMPARE(first, file + ".damaged-20261213T080000Z");
        QCOMPARE(second, first + ".2");
        QFile kept(first);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), before);
    }

    // A writer killed (SIGKILL) in the middle of its appends leaves a sound file holding every
    // row it reported, each sensor's numbers without a gap.
    void killedWriterLosesNoRow() {
        const QString file = path("killed.sqlite");
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--append-until-killed"), file});
        QVERIFY(child.waitForStarted(5000));

        QByteArray out;
        const QDeadlineTimer deadline(30000);
        while (out.count('\n') < 500 && !deadline.hasExpired() &&
               child.state() == QProcess::Running) {
            child.waitForReadyRead(500);
            out += child.readAllStandardOutput();
        }
        QVERIFY2(out.count('\n') >= 500, out.right(200).constData());
        child.kill();
        QVERIFY(child.waitForFinished(5000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        out += child.readAllStandardOutput();

        std::map<QString, std::set<qint64>> reported;
        for (const QByteArray &line : out.left(out.lastIndexOf('\n')).split('\n')) {
            const QList<QByteArray> parts = line.split(' ');
            QCOMPARE(parts.size(), 2);
            reported[QString::fromLatin1(parts[0])].insert(parts[1].toLongLong());
        }
        QCOMPARE(reported.size(), std::size_t(3));

        auto store = openStore(file);
        QVERIFY(store);
        QCOMPARE(store->integrityCheck(), QStringLiteral("ok"));
        for (const auto &[sensor, seqs] : reported) {
            const QList<qint64> stored = seqsOf(*store, sensor);
            QVERIFY(!stored.isEmpty());
            for (int i = 0; i < stored.size(); ++i)
                QCOMPARE(stored[i], qint64(i + 1));
            for (qint64 seq : seqs)
                QVERIFY2(seq <= stored.size(), qPrintable(sensor + ' ' + QString::number(seq)));
            // At most the one row committed but not yet reported when the kill came.
            QVERIFY(stored.size() <= qint64(*seqs.rbegin()) + 1);
        }
    }
};

int main(int argc, char **argv) {
    if (argc == 3 && qstrcmp(argv[1], "--append-until-killed") == 0)
        return appendUntilKilled(argv[2]);
    QCoreApplication app(argc, argv);
    TstReadingStore test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_readingstore.moc"
