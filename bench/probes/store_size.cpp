// The store's bytes per reading: a store of the monitor's schema filled through ReadingStore with
// the rows of a live line (tests/support/TypicalReadings.h), its used bytes over its rows. The
// figure --check's store capacity uses comes from this. Usage: qx-bench-store-size [ROWS]
#include "store/ReadingStore.h"
#include "tests/support/TypicalReadings.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdio>

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const qint64 rows = argc > 1 ? QByteArray(argv[1]).toLongLong() : 350000;
    QTemporaryDir dir;
    QString error;
    const auto store = store::ReadingStore::open(dir.filePath(QStringLiteral("size.sqlite")),
                                                 store::ReadingStore::Mode::ReadWrite, &error);
    if (!store || !appendTypicalReadings(*store, rows, 1'780'000'000'000, &error)) {
        std::fprintf(stderr, "cannot fill the store: %s\n", qPrintable(error));
        return 1;
    }
    store->writer().sync();
    const qint64 used = store->usedBytes();
    std::printf("%lld rows (%d sensors), %lld bytes used, %.1f bytes per reading\n",
                static_cast<long long>(rows), kTypicalSensors, static_cast<long long>(used),
                double(used) / double(rows));
    return 0;
}
