/*
 * Runs the watch command. It parses the interval, count, duration and csv options, opens the
 * sensor, then reads one record per interval until Ctrl-C, the row count or the duration ends it.
 * Each reading or error is printed and, with --csv, appended to the log. When the port fails, it
 * is reopened every reopen interval by its name resolved again, and readings resume at once. A
 * summary goes to stderr, and the exit code tells whether any reading was sound; watchCommand
 * registers the options and runWatch.
 */
#include "cli/CommandSupport.h"
#include "cli/CommandTable.h"
#include "cli/CsvLog.h"
#include "cli/RecordText.h"
#include "line/Reopen.h"
#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>

namespace cli {

namespace {

// The window's polling interval, 50 to 60000 ms.
constexpr int kLowestIntervalMs = 50;
constexpr int kHighestIntervalMs = 60000;

QString timestampNow() {
    return localTimestamp(QDateTime::currentMSecsSinceEpoch());
}

// Both limits are optional; an unset one never ends the watch.
struct Limits {
    std::optional<int> count;
    std::optional<qint64> durationMs;
};

int runWatch(const GlobalOptions &g, const QCommandLineParser &parser) {
    const QString interval = QStringLiteral("interval"), count = QStringLiteral("count"),
                  duration = QStringLiteral("duration"), csv = QStringLiteral("csv");
    const auto intervalMs = millisecondsOption(interval, parser.value(interval),
                                               kLowestIntervalMs, kHighestIntervalMs);
    if (!intervalMs)
        return kExitUsage;
    Limits limits;
    // The assignment inside the condition stores the parsed count and tests it in one step; an
    // unparsable or out-of-range value leaves nullopt and ends with the usage code.
    if (parser.isSet(count) && !(limits.count = parseWhole(parser.value(count), 1, 1000000000))) {
        printErr(QStringLiteral("--count must be a whole number from 1, not '%1'").arg(parser.value(count)));
        return kExitUsage;
    }
    if (parser.isSet(duration)) {
        const auto s = parseWhole(parser.value(duration), 1, 100000000);
        if (!s) {
            printErr(QStringLiteral("--duration must be whole seconds from 1, not '%1'").arg(parser.value(duration)));
            return kExitUsage;
        }
        // Converted in qint64: the largest duration, 100000000 s, is 1e11 ms, beyond an int.
        limits.durationMs = qint64(*s) * 1000;
    }
    CsvLog log;
    const bool logging = parser.isSet(csv);
    QString error;
    // The CSV file is opened before the sensor, so a bad path ends the command without touching
    // the port.
    if (logging && !log.open(parser.value(csv), csvHeader(), &error)) {
        printErr(QStringLiteral("cannot write the CSV file %1").arg(error));
        return kExitUsage;
    }

    Sensor sensor(g);
    if (const auto failed = sensor.open())
        return *failed;
    line::Line &line = sensor.line();
    // The device last opened, to tell when the port's name leads elsewhere after a reopen.
    QString device = line.device();

    QElapsedTimer clock;
    clock.start();
    // due is the clock time of the next reading, and 0 makes the first reading immediate;
    // nextReopen is the time of the next open attempt while the port is closed.
    qint64 due = 0;
    qint64 nextReopen = 0;
    long long readings = 0, errors = 0;
    // Checked before, during and after each wait. The count includes errors, so --count 3 ends
    // after two readings and one error.
    auto finished = [&] {
        if (interrupted())
            return true;
        if (limits.count && readings + errors >= *limits.count)
            return true;
        return limits.durationMs && clock.elapsed() >= *limits.durationMs;
    };
    // Prints one row and, when logging, appends it to the CSV; it returns false only when the CSV
    // write fails, and that ends the loop.
    auto row = [&](const std::optional<SensorRecord> &record, const QString &problem) {
        const QString stamp = timestampNow();
        if (record) {
            const QStringList values = recordCsvFields(*record);
            printOut(QStringLiteral("%1 pH %2 raw %3 temperature %4 coefficient %5")
                         .arg(stamp, values[0], values[1], values[2], values[3]));
        } else {
            printOut(QStringLiteral("%1 error %2").arg(stamp, problem));
        }
        if (!logging)
            return true;
        if (log.append(csvRow(stamp, g.address, record, problem), &error))
            return true;
        printErr(QStringLiteral("cannot write the CSV file %1").arg(error));
        return false;
    };

    bool logFailed = false;
    while (!finished() && !logFailed) {
        // Wait in short steps so that Ctrl-C and the duration end the wait at once.
        const qint64 wakeAt = line.isOpen() ? due : nextReopen;
        while (!finished() && clock.elapsed() < wakeAt)
            QThread::msleep(ulong(std::min<qint64>(100, wakeAt - clock.elapsed())));
        if (finished())
            break;
        if (!line.isOpen()) {
            // The name is resolved again each time: after a replug COMn's link, or a by-id link,
            // may lead to another device, and the old one may now be another program's.
            if (!line.open(currentDevice(g), g.baudRate).ok()) {
                // A failed open schedules the next attempt, and continue goes back to waiting with
                // the port still closed.
                nextReopen = clock.elapsed() + line::reopen::kEveryMs;
                continue;
            }
            // backText gets both the device used before and the one opened now, which may differ.
            printErr(line::reopen::backText(g.portName, device, line.device()));
            device = line.device();
            // The first reading after a reopen is taken at once rather than catching up on the
            // slots that were missed.
            due = clock.elapsed();
        }
        // Readings keep to the interval's grid; a late one does not cause a burst.
        due = std::max(due + *intervalMs, clock.elapsed());
        const auto o = sensor.master().readRecord(sensor.station());
        // Cut short by Ctrl-C: not a reading and not an error, the end of the log.
        if (o.fault.failure == master::Failure::Stopped)
            break;
        if (o.ok()) {
            ++readings;
            // A failed CSV write still counts this row, then stops the loop.
            logFailed = !row(*o.value, {});
        } else {
            ++errors;
            logFailed = !row(std::nullopt, o.error());
        }
        // The failure has already been counted and logged as an error row above; once the line
        // reports closed, the next pass waits on nextReopen.
        if (o.fault.failure == master::Failure::DeviceGone) {
            printErr(line::reopen::goneText(g.portName, device));
            nextReopen = clock.elapsed() + line::reopen::kEveryMs;
        }
    }
    const long long total = readings + errors;
    // The error rate is shown with one decimal, and is 0.0 when no row was made.
    printErr(QStringLiteral("readings: %1, errors: %2, error rate: %3%")
                 .arg(readings)
                 .arg(errors)
                 .arg(total ? 100.0 * double(errors) / double(total) : 0.0, 0, 'f', 1));
    // A failed CSV write gives the no-sound-answer code even when readings succeeded.
    if (logFailed)
        return kExitNoSoundAnswer;
    // kExitDone needs at least one sound reading; only errors, or none at all, gives
    // kExitNoSoundAnswer.
    return readings > 0 ? kExitDone : kExitNoSoundAnswer;
}

} // namespace

Command watchCommand() {
    return {QStringLiteral("watch"),
            QStringLiteral("watch [--interval MS] [--count N] [--duration S] [--csv FILE]"),
            QStringLiteral("read repeatedly, optionally logging to CSV"),
            QStringLiteral("Reads the sensor every interval and prints a line each with an ISO "
                           "8601 local timestamp. A timeout, bad CRC or exception is a row with "
                           "the error. When the port vanishes one error row is logged and the "
                           "port is reopened every second by its name, resolved again each time "
                           "(a COMn or by-id link may lead to another device after a replug). "
                           "Ctrl-C ends with a summary on stderr."),
            0,
            {},
            [](QCommandLineParser &parser) {
                // Only --interval has a default, "1000"; runWatch still checks it against the
                // range, like any given value.
                parser.addOptions(
                    {{QStringLiteral("interval"),
                      QStringLiteral("Time between readings, %1 to %2 ms. Default: 1000.")
                          .arg(kLowestIntervalMs)
                          .arg(kHighestIntervalMs),
                      QStringLiteral("MS"), QStringLiteral("1000")},
                     {QStringLiteral("count"),
                      QStringLiteral("Stop after N rows (readings and errors)."), QStringLiteral("N")},
                     {QStringLiteral("duration"), QStringLiteral("Stop after S seconds."),
                      QStringLiteral("S")},
                     {QStringLiteral("csv"),
                      QStringLiteral("Append every row to FILE (a header only when the file is new "
                                     "or empty), flushed row by row."),
                      QStringLiteral("FILE")}});
            },
            runWatch};
}

} // namespace cli
