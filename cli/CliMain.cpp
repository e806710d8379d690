#include "cli/CliMain.h"

#include "cli/Commands.h"
#include "cli/Console.h"
#include "cli/ExitCodes.h"
#include "cli/Interrupt.h"
#include <map>

namespace cli {

int runCli(const QStringList &arguments, const QString &programDir) {
    installInterruptHandler();
    const ParseOutcome parsed = parseGlobalOptions(arguments, programDir);
    if (!parsed.options) {
        printErr(parsed.error + QStringLiteral("\n(see: qx7305t-cli --help)"));
        return kExitUsage;
    }
    const GlobalOptions &o = *parsed.options;
    // Version wins wherever it stands; help with a command is that command's own (its
    // parseCommand prints it before the command does anything).
    if (o.version) {
        printOut(QStringLiteral("qx7305t-cli " QX_VERSION));
        return kExitDone;
    }
    if (o.help && o.command.isEmpty()) {
        printOut(globalHelp());
        return kExitDone;
    }
    if (o.command.isEmpty()) {
        printErr(QStringLiteral("no command given\n") + globalHelp());
        return kExitUsage;
    }
    using Runner = int (*)(const GlobalOptions &);
    static const std::map<QString, Runner> commands{
        {QStringLiteral("read"), runRead},
        {QStringLiteral("coefficient"), runCoefficient},
        {QStringLiteral("address"), runAddress},
        {QStringLiteral("scan"), runScan},
        {QStringLiteral("watch"), runWatch},
        {QStringLiteral("calibrate"), runCalibrate},
    };
    const auto it = commands.find(o.command);
    if (it == commands.end()) {
        printErr(QStringLiteral("unknown command '%1' (see: qx7305t-cli --help)").arg(o.command));
        return kExitUsage;
    }
    return it->second(o);
}

} // namespace cli
