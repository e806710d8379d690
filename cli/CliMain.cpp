/*
 * Turns the program's arguments into an exit code. runCli installs the signal handler, and
 * runArguments parses the global options, settles version, help and the command name, and then
 * hands the rest to runCommand. Last, runCli turns a success into exit 1 when stdout could not be
 * written.
 */
#include "cli/CliMain.h"

#include "cli/CommandTable.h"
#include "cli/Console.h"
#include "cli/ExitCodes.h"
#include "cli/Interrupt.h"
#include "monitor/ShownText.h"

namespace cli {

namespace {

int runArguments(const QStringList &arguments, const QString &programDir) {
    const ParseOutcome parsed = parseGlobalOptions(arguments, programDir);
    if (!parsed.options) {
        printErr(parsed.error + QStringLiteral("\n(see: qx7305t-cli --help)"));
        return kExitUsage;
    }
    const GlobalOptions &o = *parsed.options;
    // Version wins wherever it stands; help with a command is that command's own.
    if (o.version) {
        printOut(versionText());
        return kExitDone;
    }
    // Help given together with a command falls through to runCommand, which prints that command's
    // own help.
    if (o.help && o.command.isEmpty()) {
        printOut(globalHelp());
        return kExitDone;
    }
    if (o.command.isEmpty()) {
        printErr(QStringLiteral("no command given\n") + globalHelp());
        return kExitUsage;
    }
    // findCommand returns a pointer into the static command table, so the pointer stays valid
    // through runCommand.
    const Command *command = findCommand(o.command);
    if (!command) {
        printErr(QStringLiteral("unknown command '%1' (see: qx7305t-cli --help)")
                     .arg(monitor::shownText(o.command)));
        return kExitUsage;
    }
    return runCommand(*command, o);
}

} // namespace

int runCli(const QStringList &arguments, const QString &programDir) {
    // Installed first, before any option is parsed or any command runs.
    installInterruptHandler();
    const int code = runArguments(arguments, programDir);
    // Output cut short is no success, whatever the command thought of it.
    if (!stdoutFault().isEmpty() && code == kExitDone) {
        printErr(QStringLiteral("cannot write the output: %1").arg(stdoutFault()));
        return kExitNoSoundAnswer;
    }
    return code;
}

} // namespace cli
