// qx-bench-history: what `qx7305t-cli history` takes on a full store. --make FILE writes one of
// the monitor's own schema (opened for writing by the store itself, then filled in one
// transaction): 35 sensors, 2 days at 1 s, about 6 million rows and 500 MB, one row in 997 a
// failed poll. Without --make it runs history on FILE --runs times per case and prints the
// median and the slowest wall time. Asserts nothing about the figures; exit 1 only when a run
// could not be made.
#include "store/ReadingStore.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <algorithm>
#include <cstdio>
#include <sqlite3.h>
#include <vector>

namespace {

constexpr int kSensors = 35;
constexpr qint64 kSeconds = 2 * 86400;
constexpr qint64 kStartMs = 1765584000000; // 2025-12-13T00:00:00Z

bool makeStore(const QString &path) {
    QFile::remove(path);
    QString error;
    if (!store::ReadingStore::open(path, store::ReadingStore::Mode::ReadWrite, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return false;
    }
    sqlite3 *db = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK)
        return false;
    // Row i: second i / 35 of sensor i % 35, published, its id and seq in time order. No
    // printf() in the SQL: QString::arg() would take its %02d for a marker.
    const QByteArray fill = QStringLiteral(R"sql(
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < %1 - 1)
INSERT INTO readings(id, time_ms, sensor, address, seq, ph_hundredths, raw,
                     temperature_hundredths, coefficient_hundredths, error, published)
SELECT i + 1, %2 + (i / %3) * 1000, 'tank-' || substr('0' || (i % %3), -2), i % %3 + 1, i / %3 + 1,
       CASE WHEN i % 997 = 0 THEN NULL ELSE 650 + (i * 7) % 150 END,
       CASE WHEN i % 997 = 0 THEN NULL ELSE 20000 + i % 3000 END,
       CASE WHEN i % 997 = 0 THEN NULL ELSE 2400 + i % 200 END,
       CASE WHEN i % 997 = 0 THEN NULL ELSE 100 END,
       CASE WHEN i % 997 = 0 THEN 'no reply' END, 1 FROM n;
INSERT INTO sensors(name, last_seq) SELECT DISTINCT sensor, %4 FROM readings;
COMMIT;
PRAGMA wal_checkpoint(TRUNCATE);
)sql")
                                .arg(kSensors * kSeconds)
                                .arg(kStartMs)
                                .arg(kSensors)
                                .arg(kSeconds)
                                .toUtf8();
    char *message = nullptr;
    const bool ok = sqlite3_exec(db, fill.constData(), nullptr, nullptr, &message) == SQLITE_OK;
    if (!ok)
        std::fprintf(stderr, "%s\n", message ? message : "cannot fill the store");
    sqlite3_free(message);
    sqlite3_close(db);
    return ok;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Times qx7305t-cli history on a full store."));
    parser.addHelpOption();
    const QCommandLineOption make(QStringLiteral("make"), QStringLiteral("write the store first"));
    const QCommandLineOption runs(QStringLiteral("runs"), QStringLiteral("runs per case (5)"),
                                  QStringLiteral("n"), QStringLiteral("5"));
    const QCommandLineOption cli(QStringLiteral("cli"), QStringLiteral("qx7305t-cli program"),
                                 QStringLiteral("path"), QStringLiteral(QX_BENCH_CLI));
    parser.addOptions({make, runs, cli});
    parser.addPositionalArgument(QStringLiteral("store"), QStringLiteral("the store file"));
    parser.process(app);
    if (parser.positionalArguments().size() != 1)
        parser.showHelp(2);
    const QString store = parser.positionalArguments().first();
    if (parser.isSet(make) && !makeStore(store))
        return 1;

    const QString day = QStringLiteral("2025-12-14");
    struct Case {
        const char *name;
        QStringList args;
    };
    const QStringList tank{QStringLiteral("--sensor"), QStringLiteral("tank-07")};
    const std::vector<Case> cases{
        {"summary of all sensors", {}},
        {"one sensor's whole history", tank},
        {"one sensor's day",
         tank + QStringList{QStringLiteral("--since"), day + QStringLiteral("T00:00:00Z"),
                            QStringLiteral("--until"), day + QStringLiteral("T23:59:59.999Z")}},
        {"one sensor's hour",
         tank + QStringList{QStringLiteral("--since"), day + QStringLiteral("T10:00:00Z"),
                            QStringLiteral("--until"), day + QStringLiteral("T10:59:59.999Z")}},
        {"one sensor's day, --json",
         tank + QStringList{QStringLiteral("--since"), day + QStringLiteral("T00:00:00Z"),
                            QStringLiteral("--until"), day + QStringLiteral("T23:59:59.999Z"),
                            QStringLiteral("--json")}},
    };
    std::printf("| history on %s | median s | slowest s |\n|---|---:|---:|\n", qPrintable(store));
    const int n = std::max(1, parser.value(runs).toInt());
    for (const Case &c : cases) {
        std::vector<double> seconds;
        for (int i = 0; i < n; ++i) {
            QProcess p;
            p.setStandardOutputFile(QProcess::nullDevice());
            QElapsedTimer t;
            t.start();
            p.start(parser.value(cli),
                    QStringList{QStringLiteral("history"), QStringLiteral("--store"), store} +
                        c.args);
            if (!p.waitForFinished(600000) || p.exitCode() != 0) {
                std::fprintf(stderr, "%s: %s\n", c.name, p.readAllStandardError().constData());
                return 1;
            }
            seconds.push_back(double(t.nsecsElapsed()) / 1e9);
        }
        std::sort(seconds.begin(), seconds.end());
        std::printf("| %s | %.2f | %.2f |\n", c.name, seconds[seconds.size() / 2], seconds.back());
        std::fflush(stdout);
    }
    return 0;
}
