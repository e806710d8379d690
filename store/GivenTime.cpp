/*
 * Parses an ISO 8601 time that carries its zone into UTC whole milliseconds plus the nanoseconds
 * past them, and turns optional range bounds into the inclusive millisecond limits the store's
 * queries take; an unbounded side becomes the lowest or highest qint64.
 */
#include "store/GivenTime.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QTime>
#include <limits>

namespace store {

std::optional<GivenTime> parseGivenTime(const QString &text) {
    static const QRegularExpression form(
        QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})[Tt](\d{2}):(\d{2}):(\d{2})(?:[.,](\d{1,9}))?)"
                       R"((?:[Zz]|([+-])(\d{2})(?::?(\d{2}))?)$)"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    auto number = [&](int group) { return m.captured(group).toInt(); };
    const QDate date(number(1), number(2), number(3));
    const QTime time(number(4), number(5), number(6));
    // An unmatched group reads as an empty string, so "Z" gives 0 and 0 here, and "+05" gives 5
    // and 0.
    const int offsetHours = number(9), offsetMinutes = number(10);
    if (!date.isValid() || !time.isValid() || offsetHours > 23 || offsetMinutes > 59)
        return std::nullopt;
    GivenTime t;
    t.ms = QDateTime(date, time, Qt::UTC).toMSecsSinceEpoch();
    // The fraction is padded to nine digits: ".25" becomes "250000000", adding 250 ms and 0 ns.
    const QString digits = (m.captured(7) + QStringLiteral("000000000")).left(9);
    t.ms += digits.left(3).toInt();
    t.subMsNs = digits.mid(3).toInt();
    const qint64 offsetMs = (qint64(offsetHours) * 60 + offsetMinutes) * 60000;
    // The offset is taken away to reach UTC: 09:00:00+01:00 becomes 08:00:00Z.
    t.ms += m.captured(8) == QLatin1String("-") ? offsetMs : -offsetMs;
    return t;
}

qint64 sinceMsOf(const std::optional<GivenTime> &since) {
    // A start of 1000 ms and 500 ns rounds up to 1001, since the 1000 ms row lies before it.
    return since ? since->ms + (since->subMsNs > 0 ? 1 : 0) : std::numeric_limits<qint64>::min();
}

qint64 untilMsOf(const std::optional<GivenTime> &until) {
    return until ? until->ms : std::numeric_limits<qint64>::max();
}

} // namespace store
