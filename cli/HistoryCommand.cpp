/*
 * The history command checks its options, opens a monitor's reading store read-only, and then does
 * one of three things: prints a per-sensor summary table, prints each row as a JSON line, or
 * appends each row to a CSV log. runHistory first checks the exclusive options and the time range,
 * then turns the given times into a whole-millisecond filter. It finds the store's path directly
 * or through the monitor config, and refuses anything that is not a regular file before SQLite
 * sees it. The table asks the store for its summaries in one pass, while JSON and CSV walk the
 * rows with forEachRow. After the walk, faults are judged in a fixed order: interrupt, CSV,
 * stdout, store read, then a monitor writing meanwhile.
 */
#include "cli/CommandTable.h"
#include "cli/Console.h"
#include "cli/CsvLog.h"
#include "cli/ExitCodes.h"
#include "cli/Interrupt.h"
#include "cli/MonitorConfigFile.h"
#include "cli/RecordText.h"
#include "monitor/ShownText.h"
#include "operations/MeasurementQuery.h"
#include "operations/ReadingJson.h"
#include "store/ReadingStore.h"
#include "store/StoredReadingFields.h"

#include <QDate>
#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTime>
#include <algorithm>
#include <limits>
#include <map>
#include <utility>

namespace cli {

namespace {

// An ISO 8601 time with its zone ("2026-12-13T08:00:00Z", "2026-12-13T09:00:00.25+01:00"): the
// whole milliseconds since the epoch and the nanoseconds past them. The zone is required: a time
// without one would mean another moment on the box that runs the monitor than on the one that
// reads its store.
struct GivenTime {
    // Milliseconds since the epoch in UTC, already shifted by the zone's offset and including the
    // first three digits of the fraction.
    qint64 ms = 0;
    int subMsNs = 0; // 0 to 999999

    // Orders by the whole milliseconds first and only then by the nanoseconds past them, so two
    // times in the same millisecond still compare.
    bool operator>(const GivenTime &o) const {
        return ms != o.ms ? ms > o.ms : subMsNs > o.subMsNs;
    }
};

// Returns nullopt when the text does not match the whole form, or when its date, time or offset is
// out of range (month 13, 25:00, second 60, +24:00). Worked example:
// "2026-12-13T09:00:00.25+01:00" pads its fraction to "250000000", adds 250 ms with subMsNs 0,
// then subtracts 3600000 ms for +01:00, giving 08:00:00.250 UTC.
std::optional<GivenTime> parseTime(const QString &text) {
    // Takes up to nine fraction digits after '.' or ','. The offset's minutes and their colon are
    // optional, so "+01", "+0100" and "+01:00" all match. It is anchored at both ends, so a
    // leading or trailing space fails.
    static const QRegularExpression form(
        QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})[Tt](\d{2}):(\d{2}):(\d{2})(?:[.,](\d{1,9}))?)"
                       R"((?:[Zz]|([+-])(\d{2})(?::?(\d{2}))?)$)"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    // A group that took no part captures an empty string whose toInt is 0: a "Z" zone gives offset
    // 0, and a missing fraction adds nothing.
    auto number = [&](int group) { return m.captured(group).toInt(); };
    const QDate date(number(1), number(2), number(3));
    const QTime time(number(4), number(5), number(6));
    const int offsetHours = number(9), offsetMinutes = number(10);
    // QTime refuses second 60, so a leap second is refused like any other impossible time.
    if (!date.isValid() || !time.isValid() || offsetHours > 23 || offsetMinutes > 59)
        return std::nullopt;
    GivenTime t;
    // The wall time is read as UTC first; the zone's offset is applied afterwards.
    t.ms = QDateTime(date, time, Qt::UTC).toMSecsSinceEpoch();
    // Right-padded with zeros to exactly nine digits: "25" becomes "250000000", and any fraction
    // longer than nine digits cannot occur because the pattern stops at nine.
    const QString digits = (m.captured(7) + QStringLiteral("000000000")).left(9);
    t.ms += digits.left(3).toInt();
    t.subMsNs = digits.mid(3).toInt();
    const qint64 offsetMs = (qint64(offsetHours) * 60 + offsetMinutes) * 60000;
    // A zone ahead of UTC shows a later wall time for the same moment, so its offset is subtracted
    // and a '-' zone's is added; with "Z" group 8 is empty and the offset is zero.
    t.ms += m.captured(8) == QLatin1String("-") ? offsetMs : -offsetMs;
    return t;
}

// One JSON Lines object: the reading as the broker gets it, with the sensor after the time.
QString rowJson(const store::StoredReading &r) {
    return QString::fromUtf8(readingJson(store::storedReadingFields(r)));
}

// The rows of text as columns: text to the left, numbers (from column `numbersFrom`) to the right.
void printTable(const QList<QStringList> &rows, int numbersFrom) {
    // The first row is the header and gives the column count; each width is the longest cell of
    // its column over all rows. The list must not be empty.
    QList<int> widths(rows.first().size(), 0);
    for (const QStringList &row : rows)
        for (int i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], int(row[i].size()));
    for (const QStringList &row : rows) {
        QStringList cells;
        for (int i = 0; i < row.size(); ++i)
            cells << (i < numbersFrom ? row[i].leftJustified(widths[i])
                                      : row[i].rightJustified(widths[i]));
        // Columns are joined by two spaces, and trimming drops the padding of a left-justified
        // last cell, so no line ends in spaces.
        printOut(cells.join(QStringLiteral("  ")).trimmed());
    }
}

// Prints one row per sensor in the map's key order, after the header. The pH columns use good rows
// only, and stay blank when there are none rather than divide by zero. Mean worked example: phSum
// 2100 in hundredths over 3 good rows gives 700, printed as "7.00".
void printSummaries(const std::map<QString, store::SensorSummary> &sensors) {
    QList<QStringList> rows{{QStringLiteral("sensor"), QStringLiteral("first"),
                             QStringLiteral("last"), QStringLiteral("rows"),
                             QStringLiteral("errors"), QStringLiteral("pH min"),
                             QStringLiteral("pH mean"), QStringLiteral("pH max")}};
    for (const auto &[name, s] : sensors) {
        QStringList row{monitor::shownText(name), localTimestamp(s.first), localTimestamp(s.last),
                        QString::number(s.rows), QString::number(s.errors)};
        if (s.good() > 0)
            row << hundredthsText(s.phMin)
                << QString::number(double(s.phSum) / double(s.good()) / 100.0, 'f', 2)
                << hundredthsText(s.phMax);
        else
            row << QString() << QString() << QString();
        rows << row;
    }
    // Sensor, first and last are text aligned left; rows, errors and the three pH columns are
    // aligned right.
    printTable(rows, 3);
}

// Watch's CSV columns come first and the extra two after them, so positions in watch's log stay
// valid.
QStringList historyCsvHeader() {
    return csvHeader() << QStringLiteral("sensor") << QStringLiteral("seq");
}

// Usage faults return kExitUsage before any store is opened; a store that cannot be read, or
// output that cannot be written, returns kExitNoSoundAnswer.
int runHistory(const GlobalOptions &, const QCommandLineParser &parser) {
    const QString config = QStringLiteral("config"), storeOption = QStringLiteral("store"),
                  sensor = QStringLiteral("sensor"), since = QStringLiteral("since"),
                  until = QStringLiteral("until"), csv = QStringLiteral("csv"),
                  json = QStringLiteral("json");
    // Equal means both or neither were given: exactly one source for the store's path is required.
    if (parser.isSet(config) == parser.isSet(storeOption)) {
        printErr(QStringLiteral("history needs one of --config FILE and --store FILE\n"
                                "(see: qx7305t-cli history --help)"));
        return kExitUsage;
    }
    if (parser.isSet(csv) && parser.isSet(json)) {
        printErr(QStringLiteral("history takes --csv FILE or --json, not both"));
        return kExitUsage;
    }
    // An empty name would select no sensor filter at all, and so every sensor's rows.
    if (parser.isSet(sensor) && parser.value(sensor).isEmpty()) {
        printErr(QStringLiteral("--sensor must name a sensor"));
        return kExitUsage;
    }
    std::optional<GivenTime> sinceTime, untilTime;
    // Parses --since and --until with the same code and message; target points at the optional to
    // fill.
    for (const auto &[name, target] :
         {std::pair{since, &sinceTime}, std::pair{until, &untilTime}}) {
        if (!parser.isSet(name))
            continue;
        *target = parseTime(parser.value(name));
        if (!*target) {
            printErr(QStringLiteral("--%1 must be an ISO 8601 time with its zone, such as "
                                    "2026-12-13T08:00:00Z or 2026-12-13T09:00:00.250+01:00, "
                                    "not '%2'")
                         .arg(name, monitor::shownText(parser.value(name))));
            return kExitUsage;
        }
    }
    // Compared as given, to the nanosecond: equal times are never reversed.
    if (sinceTime && untilTime && *sinceTime > *untilTime) {
        printErr(QStringLiteral("--since %1 is after --until %2")
                     .arg(monitor::shownText(parser.value(since)),
                          monitor::shownText(parser.value(until))));
        return kExitUsage;
    }
    // The store keeps whole milliseconds: the range shrinks to the ones inside it, its start
    // rounded up, its end down. Equal times finer than a millisecond hold none, so no row.
    const qint64 sinceMs = sinceTime ? sinceTime->ms + (sinceTime->subMsNs > 0 ? 1 : 0)
                                     : std::numeric_limits<qint64>::min();
    // Worked example: --since and --until both at 08:00:00.0005Z give a sinceMs one above untilMs,
    // an empty range. A bound not given widens the filter to the limit of qint64.
    const qint64 untilMs = untilTime ? untilTime->ms : std::numeric_limits<qint64>::max();

    // Only one of --store and --config is set at this point, so this value is kept only when
    // --store was the one given.
    QString path = parser.value(storeOption);
    if (parser.isSet(config)) {
        // Look, not Run: the default store is sought where the service keeps it. On failure the
        // reason has already been printed.
        const auto loaded = loadMonitorConfig(parser.value(config), ConfigUse::Look);
        if (!loaded)
            return kExitUsage;
        path = loaded->store.path;
    }
    // Checked first: SQLite would block on a FIFO, and a read-only open of nothing says only
    // "unable to open database file".
    const QFileInfo info(path);
    if (!info.exists()) {
        printErr(QStringLiteral("%1: no store there (has the monitor run?)")
                     .arg(monitor::shownText(path)));
        return kExitNoSoundAnswer;
    }
    // A directory, FIFO or device is refused here, so SQLite never opens it.
    if (!info.isFile()) {
        printErr(
            QStringLiteral("%1: not a store: not a regular file").arg(monitor::shownText(path)));
        return kExitNoSoundAnswer;
    }
    QString error;
    // ReadOnly, so the open neither creates nor changes a file; error receives the reason when it
    // fails.
    const auto store = store::ReadingStore::open(path, store::ReadingStore::Mode::ReadOnly, &error);
    if (!store) {
        printErr(
            monitor::shownText(QStringLiteral("%1: cannot read the store: %2").arg(path, error)));
        return kExitNoSoundAnswer;
    }

    CsvLog log;
    if (parser.isSet(csv)) {
        // Rows are not synced one at a time; finish, after the walk, is where the file's writing
        // is judged.
        log.setSyncEachRow(false);
        if (!log.open(parser.value(csv), historyCsvHeader(), &error)) {
            printErr(monitor::shownText(QStringLiteral("cannot write the CSV file %1").arg(error)));
            return kExitUsage;
        }
    }
    // An empty sensor name means every sensor, which is why an empty --sensor was refused above.
    const store::RowFilter filter{parser.value(sensor), sinceMs, untilMs};
    const bool table = !parser.isSet(json) && !parser.isSet(csv);
    // The table needs no row of its own: the store sums them up in one pass.
    std::optional<std::map<QString, store::SensorSummary>> summaries;
    if (table)
        summaries = store->summaries(filter, [] { return interrupted(); });
    bool written = true;
    std::optional<BatchedOutput> batch;
    if (parser.isSet(json))
        batch.emplace();
    // For the table, a read succeeded when summaries arrived; otherwise read is forEachRow's
    // result, and the callback returns false to stop the walk.
    const bool read =
        table ? summaries.has_value()
              : store->forEachRow(
                    [&](const store::StoredReading &r) {
                        if (interrupted())
                            return false;
                        if (parser.isSet(json)) {
                            printOut(rowJson(r));
                            return stdoutFault().isEmpty(); // no more lines into a full disk
                        } else if (parser.isSet(csv)) {
                            // Watch's columns, then the sensor and its sequence number. A failed
                            // append stops the walk and leaves its reason in error for the message
                            // below.
                            written = log.append(
                                csvRow(localTimestamp(r.timeMs), r.address, r.record, r.error)
                                    << r.sensor << QString::number(r.seq),
                                &error);
                            return written;
                        }
                        // Not reached in practice, since without the table one of --json and --csv
                        // is set.
                        return true;
                    },
                    filter.sensor, filter.sinceMs, filter.untilMs);
    batch.reset(); // the last block written before the output is judged
    // Checked before any output fault: a stop by a signal exits with 128 plus its number, whatever
    // else went wrong.
    if (interrupted())
        return interruptExitCode();
    // finish runs only when every append succeeded, so the first CSV fault is the one reported.
    if (written && parser.isSet(csv))
        written = log.finish(&error);
    if (!written) {
        printErr(monitor::shownText(QStringLiteral("cannot write the CSV file %1").arg(error)));
        return kExitNoSoundAnswer;
    }
    if (!stdoutFault().isEmpty()) {
        printErr(QStringLiteral("cannot write the output: %1").arg(stdoutFault()));
        return kExitNoSoundAnswer;
    }
    // Judged after the output faults, with the store's own last error as the reason.
    if (!read) {
        printErr(monitor::shownText(
            QStringLiteral("%1: cannot read the store: %2").arg(path, store->lastError())));
        return kExitNoSoundAnswer;
    }
    // Even a complete read is refused when the store changed after it was opened, since the rows
    // shown may not cover it.
    if (!store->unchangedSinceOpen()) {
        printErr(QStringLiteral("%1: a monitor began writing the store while it was read, so "
                                "what was shown may be incomplete; run history again")
                     .arg(monitor::shownText(path)));
        return kExitNoSoundAnswer;
    }
    if (table) {
        // An empty result still exits with kExitDone; "no rows" goes to stderr so stdout stays
        // empty.
        if (summaries->empty())
            printErr(QStringLiteral("no rows"));
        else
            printSummaries(*summaries);
    }
    // A table cut short is checked where every command's output is (runCli).
    return kExitDone;
}

} // namespace

// Registers history with its usage line, summary, help text, the options runHistory reads, and
// runHistory itself.
Command historyCommand() {
    return {QStringLiteral("history"),
            QStringLiteral("history (--config FILE | --store FILE) [--sensor NAME] [--since TIME] "
                           "[--until TIME] [--csv FILE | --json]"),
            QStringLiteral("show the readings a monitor stored"),
            QStringLiteral(
                "Reads the store of a monitor, read-only (it never makes or changes a file, and "
                "may run while the monitor writes): the one its config names (--config, found as "
                "the monitor finds it) or a store file (--store). Rows with since <= time <= "
                "until; TIME is ISO 8601 with its zone: 2026-12-13T08:00:00Z or "
                "2026-12-13T09:00:00.250+01:00. Without --csv or --json it prints a table per "
                "sensor: first and last time, rows, errors, and the pH's min, mean and max over "
                "the good rows. --since after --until is refused; equal times are not, and "
                "select that millisecond's rows (none when finer than a millisecond: the store "
                "keeps whole ones). Exit 0 when the store was read (with no rows too), 1 when it "
                "cannot be or the output cannot be written (a full disk), 2 for a usage fault."),
            0,
            {},
            [](QCommandLineParser &parser) {
                // These names must match the strings runHistory looks up; --json is a flag, and
                // every other option takes a value.
                parser.addOptions(
                    {{QStringLiteral("config"),
                      QStringLiteral("The monitor's config (TOML); its store is read."),
                      QStringLiteral("FILE")},
                     {QStringLiteral("store"), QStringLiteral("The store file to read."),
                      QStringLiteral("FILE")},
                     {QStringLiteral("sensor"), QStringLiteral("Only the rows of this sensor."),
                      QStringLiteral("NAME")},
                     {QStringLiteral("since"), QStringLiteral("Only rows from TIME on."),
                      QStringLiteral("TIME")},
                     {QStringLiteral("until"), QStringLiteral("Only rows up to TIME."),
                      QStringLiteral("TIME")},
                     {QStringLiteral("csv"),
                      QStringLiteral("Append the rows to FILE (a header only when it is new or "
                                     "empty): watch --csv's columns, then sensor and seq, so a "
                                     "reader of watch's log finds its columns where they were."),
                      QStringLiteral("FILE")},
                     {QStringLiteral("json"),
                      QStringLiteral("Print JSON Lines: time (UTC), sensor, seq, address, then "
                                     "ph, raw, temperature, coefficient or error, the numbers "
                                     "as the MQTT state payload writes them.")}});
            },
            runHistory};
}

} // namespace cli
