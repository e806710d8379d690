#pragma once
// A time range given as text, as history --since/--until and /api/readings take it: ISO 8601
// with its zone ("2026-12-13T08:00:00Z", "2026-12-13T09:00:00.25+01:00"). The zone is required:
// a time without one would mean another moment on the box that runs the monitor than on the one
// that reads its store.
#include <QString>
#include <QtGlobal>
#include <optional>

namespace store {

// The whole milliseconds since the epoch and the nanoseconds past them.
struct GivenTime {
    qint64 ms = 0;
    int subMsNs = 0; // 0 to 999999

    bool operator>(const GivenTime &o) const {
        return ms != o.ms ? ms > o.ms : subMsNs > o.subMsNs;
    }
};

std::optional<GivenTime> parseGivenTime(const QString &text);

// The store keeps whole milliseconds: a range shrinks to the ones inside it, its start rounded
// up, its end down. Without a bound, the lowest or highest there is.
qint64 sinceMsOf(const std::optional<GivenTime> &since);
qint64 untilMsOf(const std::optional<GivenTime> &until);

} // namespace store
