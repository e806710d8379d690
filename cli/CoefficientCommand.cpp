/*
 * Reads the range scaling coefficient or, given one VALUE argument, writes it and reports the
 * verified result. runCoefficient converts VALUE to hundredths before opening the sensor, so a bad
 * number ends with exit 2 without touching the port. The write goes through setCoefficient, and
 * its outcome is judged by coefficientWriteExit, the same judgment calibrate uses.
 */
#include "cli/CoefficientWriteReport.h"
#include "cli/CommandSupport.h"
#include "cli/CommandTable.h"
#include "cli/RecordText.h"
#include "operations/NumberText.h"
#include "operations/Parameters.h"
#include "operations/SensorRecord.h"

namespace cli {

namespace {

int runCoefficient(const GlobalOptions &g, const QCommandLineParser &parser) {
    const QStringList args = parser.positionalArguments();
    std::optional<std::uint16_t> written;
    if (!args.isEmpty()) {
        // coefficientHundredths yields nullopt for text that is not a number in the coefficient
        // range; the message repeats the text as it was given.
        written = coefficientHundredths(args[0]);
        if (!written) {
            printErr(QStringLiteral("VALUE must be a number from %1, not '%2'")
                         .arg(coefficientRangeText(), args[0]));
            return kExitUsage;
        }
    }

    Sensor sensor(g);
    if (const auto failed = sensor.open())
        return *failed;
    if (written) {
        const master::CoefficientWrite w =
            sensor.master().setCoefficient(sensor.station(), *written);
        if (interrupted()) {
            // The value may have been taken: say so rather than end in silence.
            printErr(QStringLiteral("stopped before the write was confirmed; read the "
                                    "coefficient to see whether it took"));
            return interruptExitCode();
        }
        if (const auto failed = coefficientWriteExit(g, w, *written))
            return *failed;
        // coefficientWriteExit returns nullopt only for the Written state with a read-back that
        // succeeded, so readBack.value is set here and is what gets printed.
        printOut(coefficientText(*w.readBack.value));
        return kExitDone;
    }
    // Without VALUE the register is only read and shown.
    const auto r = sensor.master().readRegister(sensor.station(), kCoefficientRegister);
    if (const auto failed = failureExit(r, QStringLiteral("no sound answer from %1").arg(where(g))))
        return *failed;
    printOut(coefficientText(*r.value));
    return kExitDone;
}

} // namespace

// maxArguments is 1, so runCommand refuses a second positional argument before runCoefficient
// runs.
Command coefficientCommand() {
    return {QStringLiteral("coefficient"),
            QStringLiteral("coefficient [VALUE]"),
            QStringLiteral("show, or write and verify, the range scaling coefficient"),
            QStringLiteral(
                "Prints the range scaling coefficient. With VALUE writes it to register 0x0A04 "
                "and reads it back: it fails (exit 1) unless it matches. When no sound reply "
                "confirms the write, the read-back tells whether it was written (exit 0, with a "
                "note) or not (exit 1); when that goes unanswered too, the outcome is unknown "
                "(exit 4)."),
            1,
            QStringLiteral("VALUE"),
            [](QCommandLineParser &parser) {
                parser.addPositionalArgument(
                    QStringLiteral("VALUE"),
                    QStringLiteral("New coefficient, %1, sent in hundredths.").arg(coefficientRangeText()),
                    QStringLiteral("[VALUE]"));
            },
            runCoefficient};
}

} // namespace cli
