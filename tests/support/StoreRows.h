#pragma once
// A poll's row appended through a store's writer, in the few words a test needs, and what came of
// it: the seq and id the row got, or 0 when it was not stored.
#include "store/Outbox.h"
#include "store/ReadingStore.h"
#include "store/Writer.h"

#include <optional>

inline store::Appended appendRow(store::ReadingStore &s, qint64 timeMs, const QString &sensor,
                                 int address, const std::optional<SensorRecord> &record,
                                 const QString &error, qint64 leastSeq = 0,
                                 bool clockSuspect = false) {
    return s.writer().append(
        store::StoredReading::polled(timeMs, sensor, address, record, error, clockSuspect),
        leastSeq);
}

inline qint64 seqOf(const store::Appended &appended) {
    return appended ? appended.row->seq : 0;
}

inline qint64 idOf(const store::Appended &appended) {
    return appended ? appended.row->id : 0;
}
