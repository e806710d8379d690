#include "cli/CommandSupport.h"
#include "cli/Commands.h"
#include "cli/Console.h"
#include "cli/ExitCodes.h"
#include "cli/Interrupt.h"
#include "cli/SensorSession.h"
#include "operations/DeviceAddress.h"

namespace cli {

namespace {

// A signal ends the command after the exchange in progress; the message says whether the
// change had gone out.
int stopped(bool changeSent) {
    printErr(changeSent ? QStringLiteral("stopped after the address change was sent; its outcome "
                                         "is not known")
                        : QStringLiteral("stopped; the address change was not sent"));
    return interruptExitCode();
}

} // namespace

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
                "meaningful with one sensor connected.\nWith NEW first checks that a sensor "
                "answers at --address (exit 1 if none), moves it to NEW, then confirms by "
                "reading register 0 at NEW. The change is sent once; the reads are retried. "
                "When nothing answers at NEW, register 0 at --address tells the outcome: "
                "still there, not changed (exit 1); silent too, outcome unknown (exit 4). "
                "SIGINT or SIGTERM stops after the exchange in progress, exit 130 or 143."),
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
        if (interrupted()) {
            printErr(QStringLiteral("stopped"));
            return interruptExitCode();
        }
        const auto text = r.ok ? decodeAddress(r.reply) : std::nullopt;
        if (!text) {
            printErr(QStringLiteral("no sound answer to the address read on %1: %2")
                         .arg(g.device, r.error));
            return kExitNoSoundAnswer;
        }
        printOut(*text);
        return kExitDone;
    }

    const auto oldStation = std::uint8_t(g.address);
    const auto newStation = std::uint8_t(*newAddress);
    // Without a sensor at the old address, an answer at NEW would prove nothing: another
    // sensor may sit there already.
    const Outcome before = session.readRegisters(oldStation, 0, 1);
    if (interrupted())
        return stopped(false);
    if (!before.ok) {
        printErr(QStringLiteral("no sensor answers at address %1: %2; nothing sent")
                     .arg(g.address)
                     .arg(before.error));
        return kExitNoSoundAnswer;
    }

    const Outcome change = session.changeAddress(*body);
    if (interrupted())
        return stopped(true);
    if (change.exception) {
        printErr(QStringLiteral("address change refused by %1: %2").arg(where(g), change.error));
        return kExitNoSoundAnswer;
    }
    if (change.deviceGone) {
        printErr(QStringLiteral("address change from %1 to %2: outcome unknown, the port failed "
                                "(%3)")
                     .arg(g.address)
                     .arg(*newAddress)
                     .arg(change.error));
        return kExitOutcomeUnknown;
    }
    if (!change.ok)
        printErr(QStringLiteral("no reply to the change (%1); checking address %2")
                     .arg(change.error)
                     .arg(*newAddress));
    const Outcome atNew = session.readRegisters(newStation, 0, 1);
    if (interrupted())
        return stopped(true);
    if (atNew.ok) {
        printOut(QStringLiteral("address changed from %1 to %2").arg(g.address).arg(*newAddress));
        return kExitDone;
    }
    const Outcome atOld = session.readRegisters(oldStation, 0, 1);
    if (interrupted())
        return stopped(true);
    if (atOld.ok) {
        printErr(QStringLiteral("address not changed: the sensor still answers at %1, nothing at "
                                "%2 (%3)")
                     .arg(g.address)
                     .arg(*newAddress)
                     .arg(atNew.error));
        return kExitNoSoundAnswer;
    }
    printErr(QStringLiteral("address change from %1 to %2: outcome unknown, no sensor answers at "
                            "%2 (%3) nor at %1 (%4)")
                 .arg(g.address)
                 .arg(*newAddress)
                 .arg(atNew.error, atOld.error));
    return kExitOutcomeUnknown;
}

} // namespace cli
