#include "cli/CommandSupport.h"
#include "cli/Commands.h"
#include "cli/Console.h"
#include "cli/ExitCodes.h"
#include "cli/Interrupt.h"
#include "cli/RecordText.h"
#include "cli/SensorSession.h"

namespace cli {

int runRead(const GlobalOptions &g) {
    QCommandLineParser parser;
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("Print one JSON object with the keys address, ph, "
                                                 "raw, temperature and coefficient."));
    parser.addOption(json);
    int code = 0;
    if (!parseCommand(parser, g, QStringLiteral("read [--json]"),
                      QStringLiteral("Reads registers 0 to 4 in one request: pH, raw electrode "
                                     "reading, temperature in °C and the range scaling coefficient."),
                      &code))
        return code;
    if (!parser.positionalArguments().isEmpty()) {
        printErr(QStringLiteral("read takes no arguments"));
        return kExitUsage;
    }
    MasterLine line;
    if (const auto failed = openLine(g, line))
        return *failed;
    SensorSession session(line, g.timeoutMs, g.retries);
    const Outcome o = session.readRegisters(std::uint8_t(g.address), kRecordStart, kRecordCount);
    if (o.stopped)
        return interruptExitCode();
    const auto record = o.ok ? decodeSensorRecord(o.reply) : std::nullopt;
    if (!record) {
        printErr(QStringLiteral("no sound answer from %1: %2")
                     .arg(where(g), o.ok ? QStringLiteral("unexpected byte count") : o.error));
        return kExitNoSoundAnswer;
    }
    if (parser.isSet(json))
        printOut(recordJson(*record, g.address));
    else
        printOut(recordLines(*record).join(QLatin1Char('\n')));
    return kExitDone;
}

} // namespace cli
