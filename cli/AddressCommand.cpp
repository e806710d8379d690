/*
 * Implements the `address` command: without an argument it reads the station address with the
 * request every sensor answers, and with NEW it moves the sensor at --address to NEW. The move
 * runs in three steps on one Sensor: a register read at the old address, the change itself, then
 * reportChange, which turns the AddressChange outcome into a message and an exit code. After each
 * exchange the code checks interrupted(), so a signal ends the command between exchanges.
 * addressCommand registers the command, its help text and the optional NEW argument.
 */
#include "cli/CommandSupport.h"
#include "cli/CommandTable.h"
#include "operations/DeviceAddress.h"

namespace cli {

namespace {

// A signal ends the command after the exchange in progress; the message says whether the
// change had gone out.
int stopped(bool changeSent) {
    // The two messages differ because once the change has gone out, the sensor may already answer
    // at the new address.
    printErr(changeSent ? QStringLiteral("stopped after the address change was sent; its outcome "
                                         "is not known")
                        : QStringLiteral("stopped; the address change was not sent"));
    return interruptExitCode();
}

// failureExit yields an exit code when the read failed; past it r.value is set, and the address is
// printed in decimal.
int readAddress(const GlobalOptions &g, Sensor &sensor) {
    const auto r = sensor.master().readAddress();
    if (const auto failed = failureExit(
            r, QStringLiteral("no sound answer to the address read on %1").arg(g.device)))
        return *failed;
    printOut(QString::number(*r.value));
    return kExitDone;
}

// The words and exit code for each way a sent change can end.
int reportChange(const GlobalOptions &g, int to, const master::AddressChange &c) {
    const int from = g.address;
    // Written counts as success even when the change frame itself got no reply, since the state is
    // Written only when the sensor was found at NEW; that case adds a warning on stderr.
    if (c.state == master::WriteState::Written) {
        if (!c.change.ok())
            printErr(QStringLiteral("no reply to the change (%1); the sensor answers at %2")
                         .arg(c.change.error(), QString::number(to)));
        printOut(QStringLiteral("address changed from %1 to %2").arg(from).arg(to));
        return kExitDone;
    }
    // The sensor's exception is tested before Refused and NotWritten, so a refusal by the sensor
    // exits with kExitNoSoundAnswer, while Refused, a NEW the request would not accept, exits as a
    // usage error.
    if (c.change.fault.failure == master::Failure::Exception) {
        printErr(QStringLiteral("address change refused by %1: %2").arg(where(g), c.change.error()));
        return kExitNoSoundAnswer;
    }
    if (c.change.fault.failure == master::Failure::Refused) {
        printErr(QStringLiteral("NEW '%1' refused: %2").arg(to).arg(c.change.error()));
        return kExitUsage;
    }
    // NotWritten means the old address still answers, so the outcome is known and the command
    // fails with exit 1 rather than 4.
    if (c.state == master::WriteState::NotWritten) {
        printErr(QStringLiteral("address not changed: the sensor still answers at %1, nothing at "
                                "%2 (%3)")
                     .arg(from)
                     .arg(to)
                     .arg(c.check.error()));
        return kExitNoSoundAnswer;
    }
    // Whatever reaches here has an unknown outcome; a port failure in either the change or the
    // confirming read gets its own text, and both paths end with kExitOutcomeUnknown.
    for (const master::Fault &f : {c.change.fault, c.check.fault}) {
        if (f.failure == master::Failure::DeviceGone) {
            printErr(QStringLiteral("address change from %1 to %2: outcome unknown, the port "
                                    "failed (%3)")
                         .arg(from)
                         .arg(to)
                         .arg(f.text()));
            return kExitOutcomeUnknown;
        }
    }
    // %1 and %2 appear twice each; the two-string arg fills %3 and %4, so moving 1 to 5 reads "no
    // sensor answers at 5 (…) nor at 1 (…)".
    printErr(QStringLiteral("address change from %1 to %2: outcome unknown, no sensor answers at "
                            "%2 (%3) nor at %1 (%4)")
                 .arg(from)
                 .arg(to)
                 .arg(c.check.error(), c.oldCheck.error()));
    return kExitOutcomeUnknown;
}

int runAddress(const GlobalOptions &g, const QCommandLineParser &parser) {
    const QStringList args = parser.positionalArguments();
    std::optional<int> newAddress;
    // An empty argument list leaves newAddress unset and takes the read path; parseWhole gives no
    // value for text that is not a whole number or lies outside the range, which is a usage error.
    if (!args.isEmpty() && !(newAddress = parseWhole(args[0], kLowestAddress, kHighestAddress))) {
        printErr(QStringLiteral("NEW must be a whole number from %1 to %2, not '%3'")
                     .arg(kLowestAddress)
                     .arg(kHighestAddress)
                     .arg(args[0]));
        return kExitUsage;
    }

    // The port is opened only after NEW is validated, so a bad argument exits without touching the
    // line.
    Sensor sensor(g);
    if (const auto failed = sensor.open())
        return *failed;
    if (!newAddress)
        return readAddress(g, sensor);

    // Without a sensor at the old address, an answer at NEW would prove nothing: another
    // sensor may sit there already.
    const auto before = sensor.master().readRegister(sensor.station(), 0);
    // Nothing has been sent yet when a signal arrives here, hence stopped(false).
    if (interrupted())
        return stopped(false);
    if (const auto failed = failureExit(
            before, QStringLiteral("no sensor answers at address %1 (nothing sent)").arg(g.address)))
        return *failed;

    // From here a signal is reported as after the change was sent, even though the outcome is not
    // known.
    const master::AddressChange change = sensor.master().changeAddress(g.address, *newAddress);
    if (interrupted())
        return stopped(true);
    return reportChange(g, *newAddress, change);
}

} // namespace

// The lambda adds NEW as a positional argument shown as [NEW], so the command also runs without
// it.
Command addressCommand() {
    return {QStringLiteral("address"),
            QStringLiteral("address [NEW]"),
            QStringLiteral("read the station address (one sensor on the bus only), or move the "
                           "sensor at --address to NEW (%1 to %2)")
                .arg(kLowestAddress)
                .arg(kHighestAddress),
            QStringLiteral(
                "Without NEW reads the station address with the address-read request (station "
                "0xFA, function 0x25). Every sensor on the bus answers it, so it is only "
                "meaningful with one sensor connected.\nWith NEW first checks that a sensor "
                "answers at --address (exit 1 if none), moves it to NEW, then confirms by "
                "reading register 0 at NEW. The change is sent once; the reads are retried. "
                "When nothing answers at NEW, register 0 at --address tells the outcome: "
                "still there, not changed (exit 1); silent too, outcome unknown (exit 4). "
                "SIGINT or SIGTERM stops after the exchange in progress, exit 130 or 143."),
            1,
            QStringLiteral("NEW"),
            [](QCommandLineParser &parser) {
                parser.addPositionalArgument(QStringLiteral("NEW"),
                                             QStringLiteral("New station address, %1 to %2.")
                                                 .arg(kLowestAddress)
                                                 .arg(kHighestAddress),
                                             QStringLiteral("[NEW]"));
            },
            runAddress};
}

} // namespace cli
