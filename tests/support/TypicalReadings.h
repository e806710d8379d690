#pragma once
// Rows as a live line gives them, written through ReadingStore itself: 35 sensors ("tank-01"...)
// polled each second, values drifting as a tank's do, one poll in a thousand failed. The store's
// bytes per reading are measured on such a store (qx-bench-store-size and tst_storecapacity).
#include "operations/SensorRecord.h"
#include "store/ReadingStore.h"
#include "tests/support/StoreRows.h"

#include <QString>
#include <optional>

constexpr int kTypicalSensors = 35;

// Appends rows one poll at a time from startMs; false with *error set when one is refused.
inline bool appendTypicalReadings(store::ReadingStore &store, qint64 rows, qint64 startMs,
                                  QString *error) {
    for (qint64 i = 0; i < rows; ++i) {
        const int sensor = int(i % kTypicalSensors);
        const qint64 second = i / kTypicalSensors;
        const QString name = QStringLiteral("tank-%1").arg(sensor + 1, 2, 10, QLatin1Char('0'));
        std::optional<SensorRecord> record;
        QString failed;
        if (i % 1000 == 999)
            failed = QStringLiteral("no reply after 2 tries");
        else
            record = SensorRecord{int(650 + (second + sensor * 7) % 150),
                                  int(-120 + (second * 3 + sensor) % 240),
                                  int(1800 + (second / 60 + sensor * 11) % 900), 100};
        const store::Appended row = appendRow(store, startMs + second * 1000 + sensor * 20, name,
                                              sensor + 1, record, failed);
        if (!row) {
            if (error)
                *error = row.failure;
            return false;
        }
    }
    return true;
}
