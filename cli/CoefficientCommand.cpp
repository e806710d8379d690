#include "cli/CommandSupport.h"
#include "cli/Commands.h"
#include "cli/Console.h"
#include "cli/ExitCodes.h"
#include "cli/Interrupt.h"
#include "cli/RecordText.h"
#include "cli/SensorSession.h"
#include "operations/NumberText.h"
#include "operations/Parameters.h"
#include "operations/SensorRecord.h"

namespace cli {

namespace {
constexpr double kLowest = 0.2;
constexpr double kHighest = 5.0;
} // namespace

int runCoefficient(const GlobalOptions &g) {
    QCommandLineParser parser;
    parser.addPositionalArgument(QStringLiteral("VALUE"),
                                 QStringLiteral("New coefficient, 0.2 to 5.0, sent in hundredths."),
                                 QStringLiteral("[VALUE]"));
    int code = 0;
    if (!parseCommand(parser, g, QStringLiteral("coefficient [VALUE]"),
                      QStringLiteral("Prints the range scaling coefficient. With VALUE writes it "
                                     "to register 0x0A04, reads it back and fails unless it "
                                     "matches."),
                      &code))
        return code;
    const QStringList args = parser.positionalArguments();
    if (args.size() > 1) {
        printErr(QStringLiteral("coefficient takes at most one VALUE"));
        return kExitUsage;
    }
    std::optional<RequestFrame> body;
    if (args.size() == 1) {
        const auto value = numtext::parseNumber(args[0].toStdString());
        if (!value || *value < kLowest || *value > kHighest) {
            printErr(QStringLiteral("VALUE must be a number from 0.2 to 5.0, not '%1'").arg(args[0]));
            return kExitUsage;
        }
        // The window's write of the coefficient row, so both send the same hundredths.
        const WriteResult w = parameterWriteBody(args[0], QString::number(g.address), 0);
        if (!w.body) {
            printErr(QStringLiteral("VALUE '%1' refused: %2").arg(args[0], w.message));
            return kExitUsage;
        }
        body = w.body;
    }

    MasterLine line;
    if (const auto failed = openLine(g, line))
        return *failed;
    SensorSession session(line, g.timeoutMs, g.retries);
    const auto station = std::uint8_t(g.address);
    if (body) {
        const Outcome w = session.writeRegister(*body);
        if (w.stopped) {
            // The value may have been taken: say so rather than end in silence.
            printErr(QStringLiteral("stopped before the write was confirmed; read the "
                                    "coefficient to see whether it took"));
            return interruptExitCode();
        }
        if (!w.ok) {
            printErr(QStringLiteral("write not confirmed by %1: %2").arg(where(g), w.error));
            return kExitNoSoundAnswer;
        }
    }
    const Outcome r = session.readRegisters(station, kCoefficientRegister, 1);
    if (r.stopped)
        return interruptExitCode();
    const auto value = r.ok ? replyRegister(r.reply, 0) : std::nullopt;
    if (!value) {
        printErr(QStringLiteral("no sound answer from %1: %2")
                     .arg(where(g), r.ok ? QStringLiteral("unexpected byte count") : r.error));
        return kExitNoSoundAnswer;
    }
    if (body) {
        const int written = (*body)[4] << 8 | (*body)[5];
        if (*value != written) {
            printErr(QStringLiteral("read back %1 after writing %2: the coefficient did not take")
                         .arg(coefficientText(*value), coefficientText(written)));
            return kExitNoSoundAnswer;
        }
    }
    printOut(coefficientText(*value));
    return kExitDone;
}

} // namespace cli
