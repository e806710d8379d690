#pragma once
// One row of the store: a poll's reading (its values) or its failure (the error text).
#include "operations/SensorRecord.h"

#include <QString>
#include <QtGlobal>
#include <optional>

namespace store {

struct StoredReading {
    qint64 id = 0;     // the row's place in the store, rising with each append
    qint64 timeMs = 0; // UTC, since the epoch
    QString sensor;
    int address = 0;
    qint64 seq = 0;
    std::optional<SensorRecord> record; // the values, or nothing with error
    QString error;
    bool published = false;
    bool clockSuspect = false; // timeMs came from a clock the monitor doubted

    // A poll's row before it is stored (no id, no seq yet): the values, or error without them.
    static StoredReading polled(qint64 timeMs, const QString &sensor, int address,
                                const std::optional<SensorRecord> &record,
                                const QString &error = {}, bool clockSuspect = false) {
        StoredReading r;
        r.timeMs = timeMs;
        r.sensor = sensor;
        r.address = address;
        r.record = record;
        if (!record)
            r.error = error;
        r.clockSuspect = clockSuspect;
        return r;
    }
};

} // namespace store
