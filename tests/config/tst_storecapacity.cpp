// The store's capacity as --check tells it: the bytes per reading it counts with match a store
// filled through ReadingStore, and the warning comes exactly when max_mb cannot hold keep_days of
// readings at the sensors' intervals, with a max_mb that would.
#include "config/StoreCapacity.h"
#include "store/ReadingStore.h"
#include "tests/support/TypicalReadings.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <tuple>

using namespace config;
using store::ReadingStore;

namespace {

MonitorConfig lineConfig(int sensors, qint64 intervalMs, int keepDays, int maxMb) {
    MonitorConfig c;
    c.line.port = QStringLiteral("/dev/ttyUSB0");
    c.store.keepDays = keepDays;
    c.store.maxMb = maxMb;
    for (int i = 0; i < sensors; ++i)
        c.sensors.push_back({QStringLiteral("s%1").arg(i + 1), i + 1, intervalMs});
    return c;
}

} // namespace

class TestStoreCapacity : public QObject {
    Q_OBJECT
private slots:
    void bytesPerReadingMatchAStore();
    void warnsWhenMaxMbCannotHoldKeepDays_data();
    void warnsWhenMaxMbCannotHoldKeepDays();
    void theSuggestedMaxMbHoldsKeepDays();
};

void TestStoreCapacity::bytesPerReadingMatchAStore() {
    // Ten minutes of a 35-sensor line; the figure is within a tenth of the store's own.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString error;
    const auto store = ReadingStore::open(dir.filePath(QStringLiteral("s.sqlite")),
                                          ReadingStore::Mode::ReadWrite, &error);
    QVERIFY2(store, qPrintable(error));
    const qint64 rows = 35 * 600;
    QVERIFY2(appendTypicalReadings(*store, rows, 1'780'000'000'000, &error), qPrintable(error));
    QVERIFY(store->writer().sync());
    const double measured = double(store->usedBytes()) / double(rows);
    QVERIFY2(qAbs(measured - kStoreBytesPerReading) < 0.1 * kStoreBytesPerReading,
             qPrintable(QStringLiteral("the store takes %1 bytes per reading, --check counts %2")
                            .arg(measured)
                            .arg(kStoreBytesPerReading)));
}

void TestStoreCapacity::warnsWhenMaxMbCannotHoldKeepDays_data() {
    QTest::addColumn<int>("sensors");
    QTest::addColumn<qint64>("intervalMs");
    QTest::addColumn<int>("keepDays");
    QTest::addColumn<int>("maxMb");
    QTest::addColumn<bool>("warns");
    // The defaults (90 days, 500 MiB) hold a few sensors at 1 s, not a full line.
    QTest::newRow("defaults, two sensors at 10 s") << 2 << qint64(10000) << 90 << 500 << false;
    QTest::newRow("defaults, 35 sensors at 1 s") << 35 << qint64(1000) << 90 << 500 << true;
    QTest::newRow("35 sensors at 1 s, a week, 500 MiB") << 35 << qint64(1000) << 7 << 500 << true;
    QTest::newRow("35 sensors at 1 s, a day, 500 MiB") << 35 << qint64(1000) << 1 << 500 << false;
    QTest::newRow("35 sensors at 2 min, defaults") << 35 << qint64(120000) << 90 << 500 << false;
    QTest::newRow("one sensor at 100 ms, a year, 1 MiB") << 1 << qint64(100) << 365 << 1 << true;
    QTest::newRow("one sensor a day, 10 years, 1 MiB")
        << 1 << qint64(86400000) << 3650 << 1 << false;
}

void TestStoreCapacity::warnsWhenMaxMbCannotHoldKeepDays() {
    QFETCH(int, sensors);
    QFETCH(qint64, intervalMs);
    QFETCH(int, keepDays);
    QFETCH(int, maxMb);
    QFETCH(bool, warns);
    const MonitorConfig c = lineConfig(sensors, intervalMs, keepDays, maxMb);
    const auto warning = storeCapacityWarning(c);
    QCOMPARE(bool(warning), warns);
    if (!warning)
        return;
    // It says how many days the store holds: max_mb over the bytes a day of readings takes.
    const double perDay = sensors * 86400000.0 / double(intervalMs);
    const double days = maxMb * 1048576.0 / (perDay * kStoreBytesPerReading);
    const QRegularExpressionMatch held =
        QRegularExpression(QStringLiteral("holds about ([0-9.]+) day")).match(*warning);
    QVERIFY2(held.hasMatch(), qPrintable(*warning));
    QVERIFY2(qAbs(held.captured(1).toDouble() - days) <= 0.05 * days + 0.05, qPrintable(*warning));
    QVERIFY2(warning->contains(QStringLiteral("keep_days = %1").arg(keepDays)),
             qPrintable(*warning));
    QVERIFY2(warning->contains(QStringLiteral("max_mb = %1").arg(maxMb)), qPrintable(*warning));
}

void TestStoreCapacity::theSuggestedMaxMbHoldsKeepDays() {
    // The max_mb the warning proposes is enough, and one MiB less is not.
    for (const auto &[sensors, intervalMs, keepDays] :
         {std::tuple{35, qint64(1000), 90}, std::tuple{8, qint64(250), 30},
          std::tuple{3, qint64(100), 365}}) {
        const auto warning = storeCapacityWarning(lineConfig(sensors, intervalMs, keepDays, 1));
        QVERIFY(warning);
        const QRegularExpressionMatch raise =
            QRegularExpression(QStringLiteral("raise max_mb to ([0-9]+)")).match(*warning);
        QVERIFY2(raise.hasMatch(), qPrintable(*warning));
        const int suggested = raise.captured(1).toInt();
        QVERIFY2(!storeCapacityWarning(lineConfig(sensors, intervalMs, keepDays, suggested)),
                 qPrintable(*warning));
        QVERIFY2(storeCapacityWarning(lineConfig(sensors, intervalMs, keepDays, suggested - 1)),
                 qPrintable(*warning));
    }
}

QTEST_GUILESS_MAIN(TestStoreCapacity)
#include "tst_storecapacity.moc"
