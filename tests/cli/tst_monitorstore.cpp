// The monitor's store at a plant's edges, run as the real program against the virtual sensor: a
// second monitor on the same store, a wrong wall clock (Debian's faketime), a damaged store at the
// start, and a store removed while the monitor runs.
#include "tests/cli/MonitorFixture.h"
#include "tests/support/StoreRows.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <csignal>
#include <sqlite3.h>

using store::ReadingStore;
using store::StoredReading;

namespace {

const SensorRecord kRecord{742, 742, 2500, 100};

// The virtual sensor serving stations 1 and 2.
QString startLine(MonitorLine &line) {
    return line.startSensor({QStringLiteral("--address"), QStringLiteral("1,2")});
}

// A config called name: tank-1 every 200 ms on port (the sensor's link when empty), with extra
// lines after [store].
QString storeConfig(const MonitorLine &line, const QString &name, const QString &extra = {},
                    const QString &port = {}) {
    return line.writeConfig(name, QStringLiteral("timeout_ms = 100\nretries = 0"), extra,
                            {{QStringLiteral("tank-1"), 1, 200}}, port);
}

// The number (from 1) of a leaf page of the readings table halfway through it; 0 on failure.
qint64 middleTablePage(const QString &path) {
    sqlite3 *db = nullptr;
    qint64 page = 0;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(db,
                               "SELECT pageno FROM dbstat WHERE name = 'readings' AND "
                               "pagetype = 'leaf' ORDER BY pageno LIMIT 1 OFFSET "
                               "(SELECT count(*) / 2 FROM dbstat WHERE name = 'readings' AND "
                               "pagetype = 'leaf')",
                               -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW)
            page = sqlite3_column_int64(s, 0);
        else
            qWarning("%s", sqlite3_errmsg(db));
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return page;
}

// Readings of tank-1 at these times, as an earlier run left them; the first published of them.
bool presetStore(const QString &path, const QList<qint64> &times, int published = 0) {
    QString error;
    auto store = ReadingStore::open(path, ReadingStore::Mode::ReadWrite, &error);
    if (!store)
        return false;
    std::vector<qint64> ids;
    for (const qint64 t : times) {
        const store::Appended row = appendRow(*store, t, QStringLiteral("tank-1"), 1, kRecord, {});
        if (!row)
            return false;
        if (int(ids.size()) < published)
            ids.push_back(row.row->id);
    }
    return store->outbox().markPublished(ids);
}

} // namespace

class TstMonitorStore : public QObject {
    Q_OBJECT
private slots:
    void oneWriterPerStore_data();
    void oneWriterPerStore();
    void wrongClock_data();
    void wrongClock();
    void damagedStoreAtStart();
    void damagedWhileRunning();
    void storeRemovedWhileRunning();
};

void TstMonitorStore::oneWriterPerStore_data() {
    QTest::addColumn<bool>("sameConfig");
    QTest::newRow("the same config twice") << true;
    QTest::newRow("another config on the same store") << false;
}

// The second monitor is refused before it polls or connects, naming the store and the holder;
// history reads the store meanwhile, and the first monitor goes on.
void TstMonitorStore::oneWriterPerStore() {
    QFETCH(bool, sameConfig);
    MonitorLine line;
    const QString started = startLine(line);
    QVERIFY2(started.isEmpty(), qPrintable(started));
    const QString first = storeConfig(line, QStringLiteral("line1.toml"));
    // Another line's port, missing: a monitor let through would wait for it, not end.
    const QString second = sameConfig
                               ? first
                               : storeConfig(line, QStringLiteral("line2.toml"), {},
                                             line.dir.filePath(QStringLiteral("other-link")));
    QVERIFY(!first.isEmpty() && !second.isEmpty());
    Monitor a;
    QVERIFY(a.start(first));
    QVERIFY2(waitUntil([&] { return storedRows(line.storePath()).size() >= 3; }, 20000),
             qPrintable(a.logNow()));

    Monitor b;
    QVERIFY(b.start(second));
    QVERIFY2(b.process.waitForFinished(10000), qPrintable(b.logNow()));
    b.logNow();
    QCOMPARE(b.process.exitCode(), 1);
    QVERIFY2(b.log.contains(line.storePath()) &&
                 b.log.contains(QStringLiteral("process %1").arg(a.process.processId())),
             qPrintable(b.log));
    QVERIFY2(!b.log.contains(QStringLiteral("monitoring")) &&
                 !b.log.contains(QStringLiteral("port")),
             qPrintable(b.log));

    const CliRun history = runCliProgram({"history", "--store", line.storePath(), "--json"});
    QCOMPARE(history.exitCode, 0);
    QVERIFY(history.out.contains(QStringLiteral("\"sensor\":\"tank-1\"")));
    const std::size_t before = storedRows(line.storePath()).size();
    QVERIFY(waitUntil([&] { return storedRows(line.storePath()).size() > before + 3; }, 10000));
    QVERIFY2(a.stop(), qPrintable(a.log));
    // One seq stream, of one monitor.
    const auto rows = storedRows(line.storePath());
    for (std::size_t k = 1; k < rows.size(); ++k)
        QCOMPARE(rows[k].seq, rows[k - 1].seq + 1);
}

void TstMonitorStore::wrongClock_data() {
    QTest::addColumn<QString>("fakeTime");     // the clock the monitor sees (FAKETIME)
    QTest::addColumn<bool>("preset");          // readings of an earlier run...
    QTest::addColumn<int>("presetDays");       // ...so many days from now
    QTest::addColumn<QString>("expectedLine"); // a line of its log, as a pattern
    QTest::addColumn<bool>("suspect");         // its readings marked clock_suspect

    // A box without a battery clock, before the network sets it: 2 January 1970 and some hours
    // (an offset: libfaketime's absolute start time hangs the sanitized program at its start).
    const qint64 days = QDateTime::currentSecsSinceEpoch() / 86400 - 1;
    QTest::newRow("at 1970") << QStringLiteral("-%1d").arg(days) << false << 0
                             << "clock suspect: it says 1970-01-02.*before this program was built"
                             << true;
    // The earlier run's clock was two days ahead; this one is one day ahead.
    QTest::newRow("behind the newest reading")
        << "+1d" << true << 2 << "clock suspect: it says .*before the newest stored reading"
        << true;
    // 100 days ahead with keep_days = 90: of the readings a day old, the published ones are
    // pruned, and only by age; the unpublished stay.
    QTest::newRow("100 days ahead")
        << "+100d" << true << -1 << "^pruned 200 row\\(s\\): 200 older than 90 days$" << false;
}

void TstMonitorStore::wrongClock() {
    QFETCH(QString, fakeTime);
    QFETCH(bool, preset);
    QFETCH(int, presetDays);
    QFETCH(QString, expectedLine);
    QFETCH(bool, suspect);
    QVERIFY2(!fakeTimeLibrary().isEmpty(), "libfaketime (Debian's faketime) is not installed");
    MonitorLine line;
    const QString started = startLine(line);
    QVERIFY2(started.isEmpty(), qPrintable(started));
    constexpr int kPublished = 200, kUnpublished = 300;
    if (preset) {
        const qint64 at = QDateTime::currentMSecsSinceEpoch() + presetDays * 86400000LL;
        QList<qint64> times;
        for (int k = 0; k < kPublished + kUnpublished; ++k)
            times << at - 1000 + k;
        QVERIFY(presetStore(line.storePath(), times, kPublished));
    }
    // A broker nobody runs: the readings stay unpublished.
    const QString config =
        storeConfig(line, QStringLiteral("line1.toml"),
                    QStringLiteral("keep_days = 90\n[mqtt]\nurl = \"mqtt://127.0.0.1:1\"\n"));
    Monitor monitor(fakeTime);
    QVERIFY(monitor.start(config));
    const qint64 presetRows = preset ? kPublished + kUnpublished : 0;
    const auto freshRows = [&] {
        const auto rows = storedRows(line.storePath());
        return std::count_if(rows.begin(), rows.end(),
                             [&](const StoredReading &r) { return r.seq > presetRows; });
    };
    QVERIFY2(waitUntil([&] { return freshRows() >= 5; }, 20000), qPrintable(monitor.logNow()));
    QVERIFY2(monitor.stop(), qPrintable(monitor.log));
    const QStringList lines = monitor.log.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QRegularExpression expected(expectedLine);
    // Once per change of the clock, not once per reading (with the local time before it).
    int matching = 0;
    for (const QString &l : lines)
        matching += expected.match(l.section(QLatin1Char(' '), 1)).hasMatch() ? 1 : 0;
    QVERIFY2(matching == 1, qPrintable(monitor.log));
    QCOMPARE(monitor.log.count(QStringLiteral("clock suspect")), suspect ? 1 : 0);

    const auto rows = storedRows(line.storePath());
    int unpublished = 0, fresh = 0;
    for (const StoredReading &r : rows) {
        if (r.published)
            continue;
        ++unpublished;
        if (r.seq > presetRows) {
            ++fresh;
            QCOMPARE(r.clockSuspect, suspect);
        }
    }
    QVERIFY(fresh >= 5);
    // Not one unpublished reading was lost; only the published were pruned.
    QCOMPARE(unpublished, (preset ? kUnpublished : 0) + fresh);
    if (!suspect && preset)
        QCOMPARE(qint64(rows.size()), kUnpublished + fresh);
}

// Garbage over a store's pages with a backlog: found at the start and said plainly, the file kept
// aside as it was, and a new store that goes on from the old seq, whose readings reach the broker.
void TstMonitorStore::damagedStoreAtStart() {
    MonitorLine line;
    const QString started = startLine(line);
    QVERIFY2(started.isEmpty(), qPrintable(started));
    TestBroker &broker = line.broker;
    QVERIFY2(broker.start(), qPrintable(broker.error()));
    constexpr int kBacklog = 3000;
    QList<qint64> times;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (int k = 0; k < kBacklog; ++k)
        times << now - 60000 + k;
    QVERIFY(presetStore(line.storePath(), times));
    QByteArray damaged;
    {
        QFile f(line.storePath());
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.size() > 20 * 4096);
        QVERIFY(f.seek(10 * 4096 + 100));
        QCOMPARE(f.write(QByteArray(4200, '\xa5')), 4200);
        QVERIFY(f.seek(0));
        damaged = f.readAll();
    }
    QProcess sub;
    endWithTheTest(sub);
    QVERIFY(broker.startSubscriber(sub, "plant/line1/tank-1/state", QStringLiteral("sub-store")));
    const QString config = storeConfig(
        line, QStringLiteral("line1.toml"),
        QStringLiteral("[mqtt]\nurl = \"mqtt://127.0.0.1:%1\"\ntopic_prefix = \"plant/line1\"\n")
            .arg(broker.port()));
    Monitor monitor;
    QVERIFY(monitor.start(config));
    QVERIFY2(monitor.waitForLog(QStringLiteral("is damaged")), qPrintable(monitor.log));

    // Readings published after the old ones' seq.
    QByteArray received;
    QVERIFY2(waitUntil(
                 [&] {
                     received += sub.readAllStandardOutput();
                     return received.count("\"seq\":") >= 5;
                 },
                 20000),
             qPrintable(monitor.logNow() + QString::fromUtf8(received)));
    const QRegularExpression seq(QStringLiteral("\"seq\":(\\d+)"));
    for (auto it = seq.globalMatch(QString::fromUtf8(received)); it.hasNext();)
        QVERIFY2(it.next().captured(1).toLongLong() > kBacklog, received.constData());
    // In the new store: only new readings, marked published as the broker takes them.
    QVERIFY2(waitUntil(
                 [&] {
                     const auto rows = storedRows(line.storePath());
                     return std::count_if(rows.begin(), rows.end(),
                                          [](auto &r) { return r.published; }) >= 5;
                 },
                 20000),
             qPrintable(monitor.logNow()));
    for (const StoredReading &r : storedRows(line.storePath()))
        QVERIFY(r.seq > kBacklog);
    QVERIFY2(monitor.stop(), qPrintable(monitor.log));
    // The old store's backlog is never claimed: a backlog the log tells of is one of the new
    // store's (readings kept before the broker came, on a loaded machine), never the old one.
    const QRegularExpression backlog(QStringLiteral("publishing (\\d+) stored reading"));
    for (auto it = backlog.globalMatch(monitor.log); it.hasNext();)
        QVERIFY2(it.next().captured(1).toLongLong() < kBacklog, qPrintable(monitor.log));
    sub.kill();
    sub.waitForFinished(5000);

    const QRegularExpression aside(QStringLiteral("kept aside as (\\S+) for recovery"));
    const QRegularExpressionMatch m = aside.match(monitor.log);
    QVERIFY2(m.hasMatch(), qPrintable(monitor.log));
    QFile kept(m.captured(1));
    QVERIFY2(kept.open(QIODevice::ReadOnly), qPrintable(m.captured(1)));
    QCOMPARE(kept.readAll(), damaged);
}

// Garbage written into a backlog's pages while the monitor runs, found by the publishing when the
// broker comes: said plainly, never "backlog drained", and the new readings still go out.
void TstMonitorStore::damagedWhileRunning() {
    MonitorLine line;
    const QString started = startLine(line);
    QVERIFY2(started.isEmpty(), qPrintable(started));
    TestBroker &broker = line.broker; // its port in the config, started once the store is damaged
    constexpr int kBacklog = 5000;
    QList<qint64> times;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (int k = 0; k < kBacklog; ++k)
        times << now - 60000 + k;
    QVERIFY(presetStore(line.storePath(), times));
    const QString config = storeConfig(
        line, QStringLiteral("line1.toml"),
        QStringLiteral("[mqtt]\nurl = \"mqtt://127.0.0.1:%1\"\ntopic_prefix = \"plant/line1\"\n")
            .arg(broker.port()));
    Monitor monitor;
    QVERIFY(monitor.start(config));
    QVERIFY2(waitUntil([&] { return storedRows(line.storePath()).size() > kBacklog + 2; }, 20000),
             qPrintable(monitor.logNow()));
    {
        // Pages in the middle of the table, which the monitor's appends never write again (its
        // indexes have pages of their own, anywhere in the file).
        const qint64 page = middleTablePage(line.storePath());
        QVERIFY(page > 0);
        QFile f(line.storePath());
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.size() > 40 * 4096);
        QVERIFY(f.seek((page - 1) * 4096 + 100));
        QCOMPARE(f.write(QByteArray(4200, '\xa5')), 4200);
    }
    QVERIFY2(broker.start(), qPrintable(broker.error()));
    QProcess sub;
    endWithTheTest(sub);
    QVERIFY(broker.startSubscriber(sub, "plant/line1/tank-1/state", QStringLiteral("sub-run")));
    QVERIFY2(monitor.waitForLog(QStringLiteral("is damaged")), qPrintable(monitor.log));
    const qint64 lastBefore = [&] {
        qint64 seq = 0;
        for (const StoredReading &r : storedRows(line.storePath()))
            seq = std::max(seq, r.seq);
        return seq;
    }();
    // Readings of the new store reach the subscriber.
    QByteArray received;
    const QRegularExpression seq(QStringLiteral("\"seq\":(\\d+)"));
    QVERIFY2(waitUntil(
                 [&] {
                     received += sub.readAllStandardOutput();
                     int fresh = 0;
                     for (auto it = seq.globalMatch(QString::fromUtf8(received)); it.hasNext();)
                         fresh += it.next().captured(1).toLongLong() > lastBefore ? 1 : 0;
                     return fresh >= 3;
                 },
                 20000),
             qPrintable(monitor.logNow()));
    QVERIFY2(monitor.stop(), qPrintable(monitor.log));
    sub.kill();
    sub.waitForFinished(5000);
    QVERIFY2(!monitor.log.contains(QStringLiteral("backlog drained")), qPrintable(monitor.log));
    QVERIFY2(monitor.log.contains(QStringLiteral("backlog not drained")), qPrintable(monitor.log));
    QVERIFY2(monitor.log.contains(QStringLiteral("kept aside as ")), qPrintable(monitor.log));
}

// The store removed under the running monitor: told, a new one made at the path, and seq and
// ids go on from the removed one's.
void TstMonitorStore::storeRemovedWhileRunning() {
    MonitorLine line;
    const QString started = startLine(line);
    QVERIFY2(started.isEmpty(), qPrintable(started));
    Monitor monitor;
    QVERIFY(monitor.start(storeConfig(line, QStringLiteral("line1.toml"))));
    std::vector<StoredReading> old;
    QVERIFY2(waitUntil(
                 [&] {
                     old = storedRows(line.storePath());
                     return old.size() >= 5;
                 },
                 20000),
             qPrintable(monitor.logNow()));
    QVERIFY(QFile::remove(line.storePath()));
    QVERIFY2(monitor.waitForLog(QStringLiteral("was removed or replaced")),
             qPrintable(monitor.log));
    std::vector<StoredReading> rows;
    QVERIFY2(waitUntil(
                 [&] {
                     rows = storedRows(line.storePath());
                     return rows.size() >= 3;
                 },
                 20000),
             qPrintable(monitor.logNow()));
    QVERIFY2(monitor.stop(), qPrintable(monitor.log));
    rows = storedRows(line.storePath());
    QVERIFY(rows.front().seq > old.back().seq);
    QVERIFY(rows.front().id > old.back().id);
    for (std::size_t k = 1; k < rows.size(); ++k)
        QCOMPARE(rows[k].seq, rows[k - 1].seq + 1);
}

QTEST_GUILESS_MAIN(TstMonitorStore)
#include "tst_monitorstore.moc"
