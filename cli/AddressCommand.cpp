#include "cli/CommandSupport.h"
#include "cli/Commands.h"
#include "cli/Console.h"
#include "cli/ExitCodes.h"
#include "cli/SensorSession.h"
#include "operations/DeviceAddress.h"

namespace cli {

int runAddress(const GlobalOptions &g) {
    QCommandLineParser parser;
    parser.addPositionalArgument(QStringLiteral("NEW"),
                                 QStringLiteral("New station address, 1 to 35."),
                                 QStringLiteral("[NEW]"));
    int code = 0;
    if (!parseCommand(
            parser, g, QStringLiteral("address [NEW]"),
            QStringLiteral(
                "Without NEW reads the station address with the address-read request (station "
                "0xFA, function 0x25). Every sensor on the bus answers it, so it is only "
                "meaningful with one sensor connected.\nWith NEW moves the sensor at --address "
                "to NEW, then confirms by reading register 0 at NEW. The change is sent once."),
            &code))
        return code;
    const QStringList args = parser.positionalArguments();
    if (args.size() > 1) {
        printErr(QStringLiteral("address takes at most one NEW"));
        return kExitUsage;
    }
    std::optional<int> newAddress;
    std::optional<RequestFrame> body;
    if (args.size() == 1) {
        newAddress = parseWhole(args[0], 1, 35);
        if (!newAddress) {
            printErr(QStringLiteral("NEW must be a whole number from 1 to 35, not '%1'").arg(args[0]));
            return kExitUsage;
        }
        const AddressChangeResult change = addressChangeBody(QString::number(g.address), args[0]);
        if (!change.body) {
            printErr(QStringLiteral("NEW '%1' refused: %2").arg(args[0], change.message));
            return kExitUsage;
        }
        body = change.body;
    }

    MasterLine line;
    if (const auto failed = openLine(g, line))
        return *failed;
    SensorSession session(line, g.timeoutMs, g.retries);
    if (!body) {
        const Outcome r = session.readAddress();
        const auto text = r.ok ? decodeAddress(r.reply) : std::nullopt;
        if (!text) {
            printErr(QStringLiteral("no sound answer to the address read on %1: %2")
                         .arg(g.device, r.error));
            return kExitNoSoundAnswer;
        }
        printOut(*text);
        return kExitDone;
    }

    const Outcome change = session.changeAddress(*body);
    if (change.exception || change.deviceGone) {
        printErr(QStringLiteral("address change refused by %1: %2").arg(where(g), change.error));
        return kExitNoSoundAnswer;
    }
    if (!change.ok)
        printErr(QStringLiteral("no reply to the change (%1); checking address %2")
                     .arg(change.error)
                     .arg(*newAddress));
    const Outcome check = session.readRegisters(std::uint8_t(*newAddress), 0, 1);
    if (!check.ok) {
        printErr(QStringLiteral("no sensor answers at address %1: %2").arg(*newAddress).arg(check.error));
        return kExitNoSoundAnswer;
    }
    printOut(QStringLiteral("address changed from %1 to %2").arg(g.address).arg(*newAddress));
    return kExitDone;
}

} // namespace cli
