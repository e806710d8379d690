// The monitor's run over a scripted port in virtual time: what it does when the port is missing,
// lost, held by another program or comes back as another device, and when the store refuses rows
// or holds old ones. The polling order itself is tst_scheduler's.
#include "monitor/PollingLoop.h"
#include "monitor/StoreSettings.h"
#include "tests/master/ScriptedTransport.h"
#include "tests/support/StoreRows.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <sqlite3.h>

namespace {

constexpr qint64 kUtcBaseMs = 1796000000000; // the wall clock at virtual time 0
constexpr qint64 kExchangeMs = 20;
const QString kPortName = QStringLiteral("/dev/serial/by-id/usb-test-if00-port0");

class VirtualLoopClock : public monitor::LoopClock {
public:
    qint64 now = 0;
    std::function<void(qint64)> onSleep = [](qint64) {};
    qint64 nowMs() const override { return now; }
    qint64 utcMs() const override { return kUtcBaseMs + now; }
    void sleepMs(qint64 ms) override {
        now += ms;
        onSleep(now);
    }
};

// What the port's name leads to from a moment on.
struct PortState {
    enum What { Missing, Busy, Present };
    qint64 fromMs = 0;
    What what = Missing;
    QString device; // with Busy and Present
};
using Timeline = QList<PortState>;

// The port over a timeline: open() succeeds only for the device present now; an open port whose
// device has gone fails its next request with DeviceGone, as the serial line does. Every station
// answers with pH 7.00 + station hundredths.
class TimelinePort : public ScriptedTransport {
public:
    TimelinePort(VirtualLoopClock &clock, Timeline timeline)
        : m_clock(clock), m_timeline(std::move(timeline)) {}

    PortState now() const {
        PortState state;
        for (const PortState &s : m_timeline)
            if (s.fromMs <= m_clock.now)
                state = s;
        return state;
    }
    QString resolve() const {
        const PortState s = now();
        return s.what == PortState::Missing ? kPortName : s.device;
    }

    QList<QPair<qint64, QString>> opens; // each try: when, which device
    std::function<bool(int station)> silent = [](int) { return false; };
    bool silenceTakesTheTimeout = false; // else a silent try costs kExchangeMs as any other

    line::OpenResult open(const QString &device, int) override {
        opens.append({m_clock.now, device});
        m_device = device;
        const PortState s = now();
        if (s.what == PortState::Busy)
            return {line::OpenFailure::Busy, device + QStringLiteral(": busy")};
        if (s.what == PortState::Missing || s.device != device)
            return {line::OpenFailure::Missing, device + QStringLiteral(": no such device")};
        m_open = true;
        goneForGood = false;
        return {};
    }
    void close() override { m_open = false; }
    bool isOpen() const override { return m_open; }
    QString device() const override { return m_device; }

    line::LineStatus send(const line::Frame &frame) override {
        const PortState s = now();
        if (!m_open || s.what != PortState::Present || s.device != m_device) {
            m_open = false;
            return line::LineStatus::DeviceGone;
        }
        const int station = frame[0];
        if (silent(station))
            return ScriptedTransport::send(frame);
        script.append(arrive(withCrc(QString::asprintf("%02X030A%04X%04X%04X0000%04X", station,
                                                       700 + station, station, 2500, 100)
                                         .toLatin1())));
        return ScriptedTransport::send(frame);
    }
    line::Received receive(int timeoutMs, std::size_t missing) override {
        m_clock.now += silenceTakesTheTimeout && script.isEmpty() ? timeoutMs : kExchangeMs;
        return ScriptedTransport::receive(timeoutMs, missing);
    }

private:
    VirtualLoopClock &m_clock;
    Timeline m_timeline;
    bool m_open = false;
    QString m_device;
};

struct LogLine {
    qint64 atMs;
    QString text;
};

config::MonitorConfig configWith(const QString &storePath,
                                 const QList<QPair<int, qint64>> &addressAndInterval) {
    config::MonitorConfig c;
    c.line.port = kPortName;
    c.store.path = storePath;
    c.store.keepDays = 90;
    for (const auto &[address, interval] : addressAndInterval)
        c.sensors.push_back({QStringLiteral("s%1").arg(address), address, interval});
    return c;
}

struct LoopRun {
    QList<LogLine> log;
    QStringList texts() const {
        QStringList t;
        for (const LogLine &l : log)
            t << l.text;
        return t;
    }
};

// Runs the loop until virtual endMs.
LoopRun runLoop(const config::MonitorConfig &config, TimelinePort &port, store::ReadingStore &store,
                VirtualLoopClock &clock, qint64 endMs) {
    LoopRun run;
    const auto log = [&](const QString &text) { run.log.append({clock.now, text}); };
    store::StoreKeeper keeper(monitor::storeSettingsOf(config), log, [&] { return clock.utcMs(); });
    keeper.use(store);
    monitor::PollingLoop loop(
        config, [&] { return port.resolve(); }, port, keeper, clock, log,
        [&] { return clock.now >= endMs; });
    loop.run();
    return run;
}

std::unique_ptr<store::ReadingStore> openStore(const QString &path) {
    QString error;
    auto store = store::ReadingStore::open(path, store::ReadingStore::Mode::ReadWrite, &error);
    if (!store)
        qWarning("%s", qPrintable(error));
    return store;
}

// Runs SQL on the store's file through a connection of its own, as another program would.
bool execOn(const QString &path, const char *sql) {
    sqlite3 *db = nullptr;
    const bool ok = sqlite3_open(QFile::encodeName(path).constData(), &db) == SQLITE_OK &&
                    sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!ok)
        qWarning("%s", sqlite3_errmsg(db));
    sqlite3_close(db);
    return ok;
}

// Every field of a reading's row but published, for comparing rows.
QString rowText(const store::StoredReading &r) {
    const SensorRecord v = r.record.value_or(SensorRecord{-1, -1, -1, -1});
    return QStringLiteral("id %1 time %2 %3 address %4 seq %5 values %6 %7 %8 %9")
        .arg(r.id)
        .arg(r.timeMs)
        .arg(r.sensor)
        .arg(r.address)
        .arg(r.seq)
        .arg(v.phHundredths)
        .arg(v.raw)
        .arg(v.temperatureHundredths)
        .arg(v.coefficientHundredths);
}

} // namespace

class tst_PollingLoop : public QObject {
    Q_OBJECT
private slots:
    void portChanges_data();
    void portChanges();
    void storeFailureLoggedOncePollingGoesOn();
    void oldRowsPrunedAtStartAndHourly();
    void pruneFailureLoggedOnceUntilItWorks();
    void storeKeptUnderMaxMbBetweenHourlyPrunes();
    void rareRowsReachTheFileWithinASecond();
    void observerToldOfReadingsAvailabilityAndPrunedOutbox();
    void silentLineSaidWithinTenSeconds();

private:
    QTemporaryDir m_dir;
};

void tst_PollingLoop::portChanges_data() {
    QTest::addColumn<Timeline>("timeline");
    QTest::addColumn<QList<qint64>>("openTries"); // when the loop tried to open the port
    QTest::addColumn<QStringList>("portLog");     // the log's lines about the port, as patterns
    QTest::addColumn<qint64>("firstRowMs");       // virtual time of the first row, -1 for none
    QTest::addColumn<int>("errorRows");

    const QString a = QStringLiteral("/dev/pts/7"), b = QStringLiteral("/dev/pts/9");
    QTest::newRow("missing at start, then appears")
        << Timeline{{0, PortState::Missing, {}}, {2500, PortState::Present, a}}
        << QList<qint64>{0, 1000, 2000, 3000}
        << QStringList{QStringLiteral("^port .*-port0: no such device; trying it every second$"),
                       QStringLiteral("^port .*-port0 \\(/dev/pts/7\\) opened at 9600 baud$")}
        << qint64(3000) << 0;
    // Lost at 5200: the poll at 5500 finds it gone (one error row); back at 7600 behind the same
    // name but as another device, found by the try at 8500.
    QTest::newRow("lost, then back as another device")
        << Timeline{{0, PortState::Present, a},
                    {5200, PortState::Missing, {}},
                    {7600, PortState::Present, b}}
        << QList<qint64>{0, 6500, 7500, 8500}
        << QStringList{QStringLiteral("opened at 9600 baud$"),
                       QStringLiteral(
                           "^port .*-port0 \\(/dev/pts/7\\) is gone; reopening it every second$"),
                       QStringLiteral("^port .*-port0 is back \\(now /dev/pts/9\\)$")}
        << qint64(0) << 1;
    QTest::newRow("held by another program, then free")
        << Timeline{{0, PortState::Busy, a}, {1500, PortState::Present, a}}
        << QList<qint64>{0, 1000, 2000}
        << QStringList{QStringLiteral("^port /dev/pts/7: busy; trying it every second$"),
                       QStringLiteral("opened at 9600 baud$")}
        << qint64(2000) << 0;
    QTest::newRow("never there")
        << Timeline{{0, PortState::Missing, {}}}
        << QList<qint64>{0, 1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000}
        << QStringList{QStringLiteral("^port .*-port0: no such device; trying")} << qint64(-1) << 0;
}

void tst_PollingLoop::portChanges() {
    QFETCH(Timeline, timeline);
    QFETCH(QList<qint64>, openTries);
    QFETCH(QStringList, portLog);
    QFETCH(qint64, firstRowMs);
    QFETCH(int, errorRows);

    const QString path = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()) + ".sqlite");
    auto store = openStore(path);
    QVERIFY(store);
    VirtualLoopClock clock;
    TimelinePort port(clock, timeline);
    const auto config = configWith(path, {{1, 500}});
    const LoopRun run = runLoop(config, port, *store, clock, 10000);

    QList<qint64> tries;
    for (const auto &open : port.opens) {
        tries.append(open.first);
        // The name was resolved at the try: the device the link led to then.
        PortState then;
        for (const PortState &p : timeline)
            if (p.fromMs <= open.first)
                then = p;
        QCOMPARE(open.second, then.what == PortState::Missing ? kPortName : then.device);
    }
    QCOMPARE(tries, openTries);

    QStringList portLines = run.texts().filter(QRegularExpression(QStringLiteral("^port ")));
    QCOMPARE(portLines.size(), portLog.size());
    for (int k = 0; k < portLog.size(); ++k)
        QVERIFY2(QRegularExpression(portLog[k]).match(portLines[k]).hasMatch(),
                 qPrintable(portLines[k]));

    const auto rows = store->rows();
    if (firstRowMs < 0) {
        QVERIFY(rows.empty());
        return;
    }
    QVERIFY(!rows.empty());
    QCOMPARE(rows.front().timeMs, kUtcBaseMs + firstRowMs);
    // Readings again at the end, with the values the line gave.
    QVERIFY(rows.back().record);
    QCOMPARE(rows.back().record->phHundredths, 701);
    // A loss is one error row, not one per second while the port is away.
    int errors = 0;
    for (const auto &r : rows)
        errors += r.record ? 0 : 1;
    QCOMPARE(errors, errorRows);
}

void tst_PollingLoop::storeFailureLoggedOncePollingGoesOn() {
    const QString path = m_dir.filePath(QStringLiteral("refusing.sqlite"));
    auto store = openStore(path);
    QVERIFY(store);
    VirtualLoopClock clock;
    TimelinePort port(clock, {{0, PortState::Present, QStringLiteral("/dev/pts/3")}});
    // From 2000 to 4000 ms every insert is refused, as a full disk would refuse it.
    bool refusing = false, refused = false, recovered = false;
    clock.onSleep = [&](qint64 now) {
        if (!refusing && !refused && now >= 2000) {
            refused = refusing = execOn(path, "CREATE TRIGGER refuse BEFORE INSERT ON readings "
                                              "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
        } else if (refusing && now >= 4000) {
            recovered = execOn(path, "DROP TRIGGER refuse");
            refusing = false;
        }
    };
    const LoopRun run = runLoop(configWith(path, {{1, 200}}), port, *store, clock, 6000);
    QVERIFY(refused);
    QVERIFY(recovered);

    const QStringList storeLines = run.texts().filter(QStringLiteral("store "));
    QCOMPARE(storeLines.size(), 2);
    QVERIFY2(storeLines[0].contains(QStringLiteral("cannot store a row: ")) &&
                 storeLines[0].contains(QStringLiteral("disk full")) &&
                 storeLines[0].endsWith(QStringLiteral("; polling goes on")),
             qPrintable(storeLines[0]));
    QCOMPARE(storeLines[1], QStringLiteral("store %1 works again (10 row(s) lost)").arg(path));

    // Polls every 200 ms throughout; only the refused ones have no row.
    QList<qint64> times;
    for (const auto &r : store->rows())
        times.append(r.timeMs - kUtcBaseMs);
    QCOMPARE(times.size(), 30 - 10);
    for (const qint64 t : times)
        QVERIFY2(t < 2000 || t >= 4000, qPrintable(QString::number(t)));
    QCOMPARE(port.sent.size(), 30);
    // A refused row uses up its seq: the consumers see the gap, 11 to 20.
    QList<qint64> seqs;
    for (const auto &r : store->rows())
        seqs.append(r.seq);
    QList<qint64> expected;
    for (qint64 k = 1; k <= 30; ++k)
        if (k <= 10 || k > 20)
            expected.append(k);
    QCOMPARE(seqs, expected);
}

void tst_PollingLoop::oldRowsPrunedAtStartAndHourly() {
    const QString path = m_dir.filePath(QStringLiteral("old.sqlite"));
    auto store = openStore(path);
    QVERIFY(store);
    constexpr qint64 kDayMs = 86400000;
    for (int k = 0; k < 3; ++k)
        QVERIFY(appendRow(*store, kUtcBaseMs - 100 * kDayMs + k, QStringLiteral("s1"), 1,
                          SensorRecord{}, {}));
    VirtualLoopClock clock;
    TimelinePort port(clock, {{0, PortState::Present, QStringLiteral("/dev/pts/3")}});
    // Half an hour in, rows that are already too old arrive (another writer's, a clock set
    // back): the hourly pruning takes them.
    bool added = false;
    clock.onSleep = [&](qint64 now) {
        if (!added && now >= 1800000) {
            added = true;
            for (int k = 0; k < 2; ++k)
                appendRow(*store, kUtcBaseMs - 91 * kDayMs, QStringLiteral("s9"), 9, SensorRecord{},
                          {});
        }
    };
    const LoopRun run = runLoop(configWith(path, {{1, 600000}}), port, *store, clock, 7300000);

    QList<LogLine> pruned;
    for (const LogLine &l : run.log)
        if (l.text.startsWith(QStringLiteral("pruned ")))
            pruned.append(l);
    QCOMPARE(pruned.size(), 2);
    QCOMPARE(pruned[0].atMs, 0);
    // Only the limit that took rows is named.
    QCOMPARE(pruned[0].text, QStringLiteral("pruned 3 row(s): 3 older than 90 days"));
    QCOMPARE(pruned[1].atMs, 3600000);
    QVERIFY2(pruned[1].text.startsWith(QStringLiteral("pruned 2 row(s)")),
             qPrintable(pruned[1].text));
    // The sensor's own rows stay: one each 10 minutes over two hours and a bit.
    QCOMPARE(int(store->rows(QStringLiteral("s1")).size()), 13);
}

void tst_PollingLoop::pruneFailureLoggedOnceUntilItWorks() {
    const QString path = m_dir.filePath(QStringLiteral("unprunable.sqlite"));
    auto store = openStore(path);
    QVERIFY(store);
    constexpr qint64 kDayMs = 86400000;
    QVERIFY(
        appendRow(*store, kUtcBaseMs - 100 * kDayMs, QStringLiteral("s1"), 1, SensorRecord{}, {}));
    QVERIFY(execOn(path, "CREATE TRIGGER refuse BEFORE DELETE ON readings "
                         "BEGIN SELECT RAISE(ABORT, 'deleting refused'); END"));
    VirtualLoopClock clock;
    TimelinePort port(clock, {{0, PortState::Present, QStringLiteral("/dev/pts/3")}});
    // Refused at the start and at the first hour; allowed again before the second.
    bool dropped = false;
    clock.onSleep = [&](qint64 now) {
        if (!dropped && now >= 5400000)
            dropped = execOn(path, "DROP TRIGGER refuse");
    };
    const LoopRun run = runLoop(configWith(path, {{1, 600000}}), port, *store, clock, 7300000);
    QVERIFY(dropped);

    QList<LogLine> lines;
    for (const LogLine &l : run.log)
        if (l.text.contains(QStringLiteral("prun")))
            lines.append(l);
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0].atMs, 0);
    QCOMPARE(lines[0].text, QStringLiteral("store %1: cannot prune: deleting refused; the store "
                                           "may outgrow its limits")
                                .arg(path));
    QCOMPARE(lines[1].atMs, 7200000);
    QCOMPARE(lines[1].text, QStringLiteral("store %1 prunes again").arg(path));
    QCOMPARE(lines[2].text, QStringLiteral("pruned 1 row(s): 1 older than 90 days"));
}

void tst_PollingLoop::storeKeptUnderMaxMbBetweenHourlyPrunes() {
    // Twenty sensors fill a 1 MB store within minutes, long before the hourly pruning.
    const QString path = m_dir.filePath(QStringLiteral("full.sqlite"));
    auto store = openStore(path);
    QVERIFY(store);
    VirtualLoopClock clock;
    TimelinePort port(clock, {{0, PortState::Present, QStringLiteral("/dev/pts/3")}});
    // Each pause of the loop: the store is never seen above its limit.
    qint64 largest = 0;
    clock.onSleep = [&](qint64) { largest = std::max(largest, store->usedBytes()); };
    QList<QPair<int, qint64>> sensors;
    for (int address = 1; address <= 20; ++address)
        sensors.append({address, 500});
    config::MonitorConfig config = configWith(path, sensors);
    config.store.maxMb = 1;
    const LoopRun run = runLoop(config, port, *store, clock, 600000);

    const qint64 limit = 1024 * 1024;
    QVERIFY2(largest > limit / 2, qPrintable(QString::number(largest))); // it did fill up
    QVERIFY2(largest <= limit, qPrintable(QString::number(largest)));
    QVERIFY(QFileInfo(path).size() <= limit);
    // Each cut makes room for a good while: not a prune (and a log line) every second.
    int cuts = 0;
    for (const LogLine &l : run.log) {
        if (!l.text.startsWith(QStringLiteral("pruned ")))
            continue;
        ++cuts;
        const qint64 rows = l.text.section(QLatin1Char(' '), 1, 1).toLongLong();
        QVERIFY2(rows >= 1000, qPrintable(l.text));
    }
    QVERIFY(cuts >= 1);
    // The newest rows are the ones kept, and the sequence goes on.
    const auto rows = store->rows(QStringLiteral("s1"));
    QVERIFY(!rows.empty());
    const auto toStation1 = std::count_if(port.sent.begin(), port.sent.end(),
                                          [](const QByteArray &f) { return f.startsWith("01 "); });
    QCOMPARE(rows.back().seq, qint64(toStation1));
    QVERIFY(rows.back().timeMs >= kUtcBaseMs + 600000 - 1000);
}

void tst_PollingLoop::rareRowsReachTheFileWithinASecond() {
    // The store's main file alone, copied as a power cut would leave it without the WAL's
    // unsynced tail, holds a poll's row a second after it, though the next poll is an hour away.
    const QString path = m_dir.filePath(QStringLiteral("rare.sqlite"));
    auto store = openStore(path);
    QVERIFY(store);
    QVERIFY(store->writer().sync());
    VirtualLoopClock clock;
    TimelinePort port(clock, {{0, PortState::Present, QStringLiteral("/dev/pts/3")}});
    qint64 rowsInFile = -1;
    clock.onSleep = [&](qint64 now) {
        if (rowsInFile >= 0 || now < 1100)
            return;
        const QString copy = m_dir.filePath(QStringLiteral("rare-copy.sqlite"));
        QFile::remove(copy);
        if (!QFile::copy(path, copy))
            return;
        sqlite3 *db = nullptr;
        sqlite3_stmt *count = nullptr;
        if (sqlite3_open(QFile::encodeName(copy).constData(), &db) == SQLITE_OK &&
            sqlite3_prepare_v2(db, "SELECT count(*) FROM readings", -1, &count, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(count) == SQLITE_ROW)
            rowsInFile = sqlite3_column_int64(count, 0);
        sqlite3_finalize(count);
        sqlite3_close(db);
    };
    runLoop(configWith(path, {{1, 3600000}}), port, *store, clock, 1500);
    QCOMPARE(port.sent.size(), 1);
    QCOMPARE(rowsInFile, 1);
}

void tst_PollingLoop::observerToldOfReadingsAvailabilityAndPrunedOutbox() {
    struct Observer : monitor::LoopObserver, store::KeeperObserver {
        QStringList readings;     // each handed row, as rowText() writes it
        QStringList availability; // "s2 offline"
        QList<qint64> pruned;
        void readingStored(const store::StoredReading &row) override { readings << rowText(row); }
        void availabilityChanged(const QString &sensor, bool online) override {
            availability << QStringLiteral("%1 %2").arg(sensor, online ? "online" : "offline");
        }
        void unpublishedPruned(qint64 count) override { pruned << count; }
    } observer;
    const QString path = m_dir.filePath(QStringLiteral("observed.sqlite"));
    auto store = openStore(path);
    QVERIFY(store);
    constexpr qint64 kDayMs = 86400000;
    // Three old readings never acknowledged and an old failure: pruned at the start.
    for (int k = 0; k < 3; ++k)
        QVERIFY(appendRow(*store, kUtcBaseMs - 100 * kDayMs + k, QStringLiteral("s1"), 1,
                          SensorRecord{}, {}));
    QVERIFY(appendRow(*store, kUtcBaseMs - 100 * kDayMs, QStringLiteral("s1"), 1, std::nullopt,
                      QStringLiteral("timeout")));
    VirtualLoopClock clock;
    TimelinePort port(clock, {{0, PortState::Present, QStringLiteral("/dev/pts/3")}});
    // Station 2 answers its first polls, is silent from 2 s to 6 s, then answers again.
    port.silent = [&](int station) {
        return station == 2 && clock.now >= 2000 && clock.now < 6000;
    };
    config::MonitorConfig config = configWith(path, {{1, 500}, {2, 500}});
    config.line.offlineAfter = 3;
    store::StoreKeeper keeper(
        monitor::storeSettingsOf(config), [](const QString &) {}, [&] { return clock.utcMs(); });
    keeper.use(*store);
    keeper.setObserver(&observer);
    monitor::PollingLoop loop(
        config, [&] { return port.resolve(); }, port, keeper, clock, [](const QString &) {},
        [&] { return clock.now >= 12000; });
    loop.setObserver(&observer);
    loop.run();

    QCOMPARE(observer.pruned, QList<qint64>{3});
    QCOMPARE(observer.availability,
             (QStringList{"s1 online", "s2 online", "s2 offline", "s2 online"}));
    // One call per reading stored, none for the failed polls, each with the row as the store
    // holds it (its id included), in the order stored: the publishing sends these copies.
    QStringList readingsInStore;
    for (const auto &r : store->rows())
        if (r.record)
            readingsInStore << rowText(r);
    QVERIFY(readingsInStore.size() > 20);
    QVERIFY(int(store->rows().size()) > readingsInStore.size()); // there were failures
    QCOMPARE(observer.readings, readingsInStore);
}

// Three sensors behind a gateway that hangs from 3 s to 25 s; each failed poll takes 4.5 s (three
// tries of 1500 ms), so no sensor reaches offline_after before 40 s. The line is said to be silent
// within 10 s of the hang, once, and to answer again once it does.
void tst_PollingLoop::silentLineSaidWithinTenSeconds() {
    const QString path = m_dir.filePath(QStringLiteral("silent-line.sqlite"));
    auto store = openStore(path);
    QVERIFY(store);
    VirtualLoopClock clock;
    TimelinePort port(clock, {{0, PortState::Present, QStringLiteral("/dev/pts/3")}});
    port.silenceTakesTheTimeout = true;
    port.silent = [&](int) { return clock.now >= 3000 && clock.now < 25000; };
    config::MonitorConfig config = configWith(path, {{1, 1000}, {2, 1000}, {3, 1000}});
    config.line.timeoutMs = 1500;
    config.line.retries = 2;
    const LoopRun run = runLoop(config, port, *store, clock, 40000);

    QList<LogLine> lineLog;
    for (const LogLine &l : run.log)
        if (l.text.startsWith(QStringLiteral("line ")))
            lineLog.append(l);
    QCOMPARE(lineLog.size(), 2);
    QVERIFY2(QRegularExpression(QStringLiteral("^line .*-port0 not answering: no sensor has "
                                               "answered for \\d+ s \\(timeout\\)$"))
                 .match(lineLog[0].text)
                 .hasMatch(),
             qPrintable(lineLog[0].text));
    QVERIFY2(lineLog[0].atMs <= 3000 + 10000, qPrintable(QString::number(lineLog[0].atMs)));
    QCOMPARE(lineLog[1].text, QStringLiteral("line %1 answering again").arg(kPortName));
    QVERIFY(lineLog[1].atMs >= 25000);
}

QTEST_GUILESS_MAIN(tst_PollingLoop)
#include "tst_pollingloop.moc"
