/*
 * Runs a guided two-point pH calibration from the command line. runCalibrate first checks the
 * buffer pH values and the settle options, then opens the sensor and reads the old coefficient.
 * For the alkaline buffer and then the acid one, it waits for Enter and calls settleRaw until the
 * raw register holds steady. The two settled register words and the buffer pH values go to
 * coefficientRatio, and the result must lie in the coefficient range and convert to hundredths
 * before anything is shown or written. After a y/N answer or --yes it writes through
 * setCoefficient, lets coefficientWriteExit judge the outcome, and reads the pH register once
 * more; every exit before the write leaves the sensor untouched.
 */
#include "cli/CoefficientWriteReport.h"
#include "cli/CommandSupport.h"
#include "cli/CommandTable.h"
#include "cli/RecordText.h"
#include "operations/MeasurementQuery.h"
#include "operations/NumberText.h"
#include "operations/Parameters.h"
#include "operations/SensorRecord.h"
#include <QElapsedTimer>
#include <QThread>
#include <cmath>

namespace cli {

namespace {

// Every stop before the write goes through here: nothing has been written yet.
int stopped() {
    printErr(QStringLiteral("calibration stopped; nothing written"));
    return interruptExitCode();
}

// The settle loop reads the register about every 200 ms, sleeping in 50 ms slices so a signal ends
// the wait within one slice rather than a whole poll.
constexpr int kSettlePollMs = 200;
constexpr int kSleepSliceMs = 50;

// These defaults match the option defaults set in calibrateCommand; runCalibrate overwrites all
// three from the parsed options.
struct Settle {
    qint64 seconds = 5;
    int counts = 2;
    qint64 timeoutSeconds = 120;
};

struct PointResult {
    std::optional<std::uint16_t> raw; // the settled reading as the register holds it
    // kExitDone when raw is set; otherwise the exit code the caller returns as it is.
    int exitCode = kExitDone;
};

// Reads the raw electrode value until it stays within ±counts of where it settled for the
// settle time. Shown live on a terminal, as one line a change otherwise.
PointResult settleRaw(Sensor &sensor, const Settle &settle, const QString &buffer) {
    // The clock starts at the first read, so the timeout counts the whole wait, settle time
    // included: with the defaults, a reading must hold for 5 s within the first 120 s.
    QElapsedTimer clock;
    clock.start();
    std::optional<int> reference;
    std::optional<int> lastShown;
    // The time on clock, in ms, at which the current reference value was first seen.
    qint64 stableSince = 0;
    for (;;) {
        if (interrupted())
            return {std::nullopt, stopped()};
        const auto value = sensor.master().readRegister(sensor.station(), kRawRegister);
        // Checked again after the read, so a signal that arrived during the request ends with the
        // stop message before the read's outcome is judged.
        if (interrupted())
            return {std::nullopt, stopped()};
        if (const auto failed = failureExit(
                value, QStringLiteral("no sound answer while reading the %1 buffer").arg(buffer)))
            return {std::nullopt, *failed};
        // The register word is taken as signed through signedRegister, high byte first, for the
        // comparison and the display, while the unsigned word is what gets returned.
        const int raw =
            signedRegister(std::uint8_t(*value.value >> 8), std::uint8_t(*value.value & 0xFF));
        const qint64 now = clock.elapsed();
        // Any move beyond ±counts from the reference restarts the steady period at this reading:
        // with counts 2 and reference 100, readings from 98 to 102 keep it, while 103 becomes the
        // new reference and resets stableSince. The first read always sets it.
        if (!reference || std::abs(raw - *reference) > settle.counts) {
            reference = raw;
            stableSince = now;
        }
        const qint64 stableMs = now - stableSince;
        // On a terminal the progress line is rewritten every poll with the steady time; otherwise
        // only a changed raw value is printed, one line per change.
        if (stderrIsTerminal())
            progressErr(QStringLiteral("raw %1  (steady %2 of %3 s)")
                            .arg(raw)
                            .arg(double(stableMs) / 1000.0, 0, 'f', 1)
                            .arg(settle.seconds));
        else if (lastShown != raw)
            printErr(QStringLiteral("raw %1").arg(raw));
        lastShown = raw;
        // Stability is checked before the timeout, so a reading that becomes steady in the same
        // poll in which the timeout passes still counts.
        if (stableMs >= settle.seconds * 1000) {
            printErr(QStringLiteral("%1 buffer: raw %2, steady for %3 s").arg(buffer).arg(raw).arg(settle.seconds));
            return {value.value, kExitDone};
        }
        if (now >= settle.timeoutSeconds * 1000) {
            printErr(QStringLiteral("the reading in the %1 buffer did not settle within ±%2 counts "
                                    "for %3 s in %4 s (last raw %5); check the electrode and "
                                    "the buffer, then start again. Nothing was written.")
                         .arg(buffer)
                         .arg(settle.counts)
                         .arg(settle.seconds)
                         .arg(settle.timeoutSeconds)
                         .arg(raw));
            return {std::nullopt, kExitNoSoundAnswer};
        }
        for (int slept = 0; slept < kSettlePollMs && !interrupted(); slept += kSleepSliceMs)
            QThread::msleep(kSleepSliceMs);
    }
}

// The answer to a prompt, or the exit code when there is none: end of input, or a signal.
std::optional<int> promptUnanswered(LineRead read) {
    // Returns nullopt only when a line was read, so the caller goes on and uses the text or
    // ignores it.
    if (read == LineRead::Interrupted)
        return stopped();
    if (read == LineRead::Ended) {
        printErr(QStringLiteral("input ended; nothing written"));
        return kExitUsage;
    }
    return std::nullopt;
}

// All validation runs before the sensor is opened, so a usage error (exit 2) never touches the
// port.
int runCalibrate(const GlobalOptions &g, const QCommandLineParser &parser) {
    const QString alkaline = QStringLiteral("alkaline"), acid = QStringLiteral("acid"),
                  yes = QStringLiteral("yes"), seconds = QStringLiteral("settle-seconds"),
                  counts = QStringLiteral("settle-counts"), timeout = QStringLiteral("settle-timeout");
    if (!parser.isSet(alkaline) || !parser.isSet(acid)) {
        printErr(QStringLiteral("calibrate needs --alkaline PH and --acid PH"));
        return kExitUsage;
    }
    const QString alkText = parser.value(alkaline);
    const QString acidText = parser.value(acid);
    const auto alkPh = numtext::parseNumber(alkText.toStdString());
    const auto acidPh = numtext::parseNumber(acidText.toStdString());
    // Both values must parse and lie in 0..14 inclusive.
    if (!alkPh || !acidPh || *alkPh < 0 || *alkPh > 14 || *acidPh < 0 || *acidPh > 14) {
        printErr(QStringLiteral("--alkaline and --acid must be pH values from 0 to 14"));
        return kExitUsage;
    }
    // The sensor's pH, and so the computation, has two decimals: the buffers are taken in whole
    // hundredths (floored, as the computation does), and must differ there.
    if (bufferRefusal(*alkPh, *acidPh) != RatioRefusal::None) {
        printErr(QStringLiteral("--alkaline %1 and --acid %2 are the same pH to two decimals (the "
                                "sensor's pH has two, so both count as %3); use buffers at least "
                                "0.01 apart")
                     .arg(alkText, acidText,
                          QString::number(std::floor(100.0 * *alkPh) / 100.0, 'f', 2)));
        return kExitUsage;
    }
    // Checked after bufferRefusal, so a pair that it refuses gets that message even when the order
    // is also wrong.
    if (*alkPh < *acidPh) {
        printErr(QStringLiteral("the alkaline buffer's pH must be above the acid buffer's"));
        return kExitUsage;
    }
    Settle settle;
    // parser.value gives an option's default text (5, 2, 120) when the option is absent, so these
    // parse even without the flags.
    const auto s = parseWhole(parser.value(seconds), 1, 600);
    const auto n = parseWhole(parser.value(counts), 0, 1000);
    const auto t = parseWhole(parser.value(timeout), 1, 3600);
    if (!s || !n || !t) {
        printErr(QStringLiteral("--settle-seconds must be 1 to 600, --settle-counts 0 to 1000, "
                                "--settle-timeout 1 to 3600"));
        return kExitUsage;
    }
    settle = {*s, *n, *t};

    Sensor sensor(g);
    if (const auto failed = sensor.open())
        return *failed;
    // The old coefficient is read before any prompt, so an unreachable sensor fails before the
    // user handles the buffers; its value is printed beside the new one later.
    const auto old = sensor.master().readRegister(sensor.station(), kCoefficientRegister);
    if (interrupted())
        return stopped();
    if (const auto failed = failureExit(old, QStringLiteral("no sound answer from %1").arg(where(g))))
        return *failed;

    // Index 0 is the alkaline point and 1 the acid one, the order of the prompts and the order
    // coefficientRatio takes them in.
    std::uint16_t raws[2] = {};
    const QString names[2] = {QStringLiteral("alkaline"), QStringLiteral("acid")};
    const QString phs[2] = {alkText, acidText};
    for (int i = 0; i < 2; ++i) {
        printErr(QStringLiteral("Put the electrode in the %1 buffer (pH %2) and press Enter.")
                     .arg(names[i], phs[i]));
        QString enter;
        // The text typed at this prompt is not used; only end of input or a signal stops the
        // command here.
        if (const auto code = promptUnanswered(readLine(&enter)))
            return *code;
        // Each point gets a fresh clock, and so the full settle timeout of its own.
        const PointResult point = settleRaw(sensor, settle, names[i]);
        if (!point.raw)
            return point.exitCode;
        raws[i] = *point.raw;
    }

    // The very computation of the window's "计算出量程缩放系数", on the readings as the
    // calibration-point registers hold them.
    const Ratio ratio = coefficientRatio(raws[0], raws[1], *alkPh, *acidPh);
    // A ratio that is not ok comes from the readings, not from the command line, so it ends with
    // exit 1 rather than 2.
    if (!ratio.ok()) {
        printErr(QStringLiteral("no coefficient from these readings (raw %1 and %2); nothing "
                                "written")
                     .arg(raws[0])
                     .arg(raws[1]));
        return kExitNoSoundAnswer;
    }
    // The full computed value is shown next to the value in hundredths, so the rounding to the
    // register is visible.
    const QString computed = shortestSingleText(ratio.value);
    // hundredths is set only when the ratio lies in the coefficient range and
    // parameterRegisterValue converts it; both failures share the message below.
    const auto hundredths =
        coefficientInRange(ratio.value) ? parameterRegisterValue(ratio.value, 0) : std::nullopt;
    if (!hundredths) {
        printErr(QStringLiteral("the computed coefficient %1 is outside %2: the readings (raw %3 "
                                "and %4) do not fit these buffers. Nothing written.")
                     .arg(computed, coefficientRangeText())
                     .arg(raws[0])
                     .arg(raws[1]));
        return kExitNoSoundAnswer;
    }
    printOut(QStringLiteral("old coefficient: %1").arg(coefficientText(*old.value)));
    printOut(QStringLiteral("new coefficient: %1 (computed %2)")
                 .arg(coefficientText(*hundredths), computed));

    // Only y or yes, trimmed and in any case, confirms; an empty line or any other answer ends
    // with exit 2 and no write.
    if (!parser.isSet(yes)) {
        printErr(QStringLiteral("Write the new coefficient? [y/N]"));
        QString answer;
        if (const auto code = promptUnanswered(readLine(&answer)))
            return *code;
        answer = answer.trimmed().toLower();
        if (answer != QLatin1String("y") && answer != QLatin1String("yes")) {
            printErr(QStringLiteral("not confirmed; nothing written"));
            return kExitUsage;
        }
    }
    // The last look before the write: a signal that came at any time before must stop it.
    if (interrupted())
        return stopped();
    // From here on the write may have reached the sensor, so a stop no longer claims that nothing
    // was written.
    const master::CoefficientWrite w =
        sensor.master().setCoefficient(sensor.station(), *hundredths);
    // A signal during the write returns the signal's exit code without judging the outcome, and
    // the message says the value was not read back.
    if (interrupted()) {
        printErr(QStringLiteral("calibration stopped after the write was sent; not read back"));
        return interruptExitCode();
    }
    // Any result other than written and read back ends here, with the message and exit code that
    // coefficientWriteExit chose.
    if (const auto failed = coefficientWriteExit(g, w, *hundredths))
        return *failed;
    printOut(QStringLiteral("written and read back: %1").arg(coefficientText(*hundredths)));
    // The electrode is still in the acid buffer, the second point, so this read shows the pH the
    // new coefficient gives there.
    const auto ph = sensor.master().readRegister(sensor.station(), 0);
    if (const auto failed = failureExit(ph, QStringLiteral("no sound answer reading the pH")))
        return *failed;
    printOut(QStringLiteral("pH now reported in the acid buffer: %1 (buffer %2)")
                 .arg(hundredthsText(*ph.value), acidText));
    return kExitDone;
}

} // namespace

// The fields are, in order: name, synopsis, one-line summary, full help text, at most 0 positional
// arguments, no argument name, the option setup and runCalibrate.
Command calibrateCommand() {
    return {QStringLiteral("calibrate"),
            QStringLiteral("calibrate --alkaline PH --acid PH [--yes] [--settle-seconds S] "
                           "[--settle-counts N] [--settle-timeout S]"),
            QStringLiteral("guided two-point calibration"),
            QStringLiteral(
                "Two-point calibration. Asks for the electrode in the alkaline buffer (press "
                "Enter), waits until the raw reading is steady, does the same in the acid "
                "buffer, computes the range scaling coefficient as the window does, shows the "
                "old and the new one and writes it after a y/N answer (or --yes), reads it back "
                "and shows the pH now reported in the acid buffer. A write that no sound reply "
                "confirms is told by the read-back, as with coefficient VALUE: written (exit 0), "
                "not written (exit 1), or unknown (exit 4). Reads its answers from stdin, so a "
                "script can drive it. Not confirmed, or stdin ended: exit 2, nothing "
                "written. SIGINT or SIGTERM at any point before the write: nothing written, exit "
                "130 or 143. The sensor's pH has two decimals: buffers must differ in hundredths "
                "(9.181 counts as 9.18)."),
            0,
            {},
            [](QCommandLineParser &parser) {
                // Only the settle options carry default values; alkaline and acid have none, which
                // is how runCalibrate tells that they were left out.
                parser.addOptions(
                    {{QStringLiteral("alkaline"),
                      QStringLiteral("Nominal pH of the alkaline buffer, e.g. 9.18."),
                      QStringLiteral("PH")},
                     {QStringLiteral("acid"), QStringLiteral("Nominal pH of the acid buffer, e.g. 4.01."),
                      QStringLiteral("PH")},
                     {QStringLiteral("yes"), QStringLiteral("Write the new coefficient without asking.")},
                     {QStringLiteral("settle-seconds"),
                      QStringLiteral("How long the reading must stay steady, 1 to 600 s. Default: 5."),
                      QStringLiteral("S"), QStringLiteral("5")},
                     {QStringLiteral("settle-counts"),
                      QStringLiteral("How far a steady reading may move, ± 0 to 1000 counts. "
                                     "Default: 2."),
                      QStringLiteral("N"), QStringLiteral("2")},
                     {QStringLiteral("settle-timeout"),
                      QStringLiteral("Give up when a buffer's reading has not settled after S "
                                     "seconds, 1 to 3600. Default: 120."),
                      QStringLiteral("S"), QStringLiteral("120")}});
            },
            runCalibrate};
}

} // namespace cli
