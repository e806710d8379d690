#include "cli/CommandSupport.h"

#include "cli/Console.h"
#include "cli/ExitCodes.h"
#include "cli/Interrupt.h"
#include <QCoreApplication>

namespace cli {

bool parseCommand(QCommandLineParser &parser, const GlobalOptions &options,
                  const QString &synopsis, const QString &description, int *exitCode) {
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("This command's help."));
    QCommandLineOption version(QStringLiteral("version"), QStringLiteral("The program's version."));
    version.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOptions({help, version});
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    QStringList args = options.commandArgs;
    args.prepend(QStringLiteral("qx7305t-cli ") + options.command);
    const bool parsed = parser.parse(args);
    // Version and help win over anything else on the line, a bad option included, and come
    // before the command does anything (a CSV file made, a port opened).
    if (parser.isSet(version)) {
        printOut(QStringLiteral("qx7305t-cli " QX_VERSION));
        *exitCode = kExitDone;
        return false;
    }
    if (!parsed && !options.help && !parser.isSet(help)) {
        printErr(parser.errorText() + QStringLiteral("\n(see: qx7305t-cli %1 --help)").arg(options.command));
        *exitCode = kExitUsage;
        return false;
    }
    if (options.help || parser.isSet(help)) {
        QString text = parser.helpText();
        // Qt's first line names the program and [options]; ours names the whole synopsis.
        text = text.mid(text.indexOf(QLatin1Char('\n')) + 1);
        printOut(QStringLiteral("Usage: qx7305t-cli [global options] %1\n\n%2\n%3")
                     .arg(synopsis, description, text));
        *exitCode = kExitDone;
        return false;
    }
    return true;
}

std::optional<int> openLine(const GlobalOptions &options, MasterLine &line) {
    if (options.device.isEmpty()) {
        printErr(QStringLiteral("no serial port: give --port COMn or a device, or save a port "
                                "in the window (comm.set)"));
        return kExitUsage;
    }
    stopOnInterrupt(line);
    const MasterLine::OpenResult r = line.open(options.device, options.baudRate);
    if (!r.ok()) {
        printErr(QStringLiteral("cannot open the port: %1").arg(r.message));
        return kExitPort;
    }
    return std::nullopt;
}

void stopOnInterrupt(MasterLine &line) {
    line.setStopCheck(interrupted);
}

QString currentDevice(const GlobalOptions &options) {
    if (options.portName.isEmpty())
        return options.device;
    return deviceForPortName(options.portName, QCoreApplication::applicationDirPath());
}

QString where(const GlobalOptions &options) {
    return QStringLiteral("station %1 on %2 at %3 baud")
        .arg(options.address)
        .arg(options.device)
        .arg(options.baudRate);
}

} // namespace cli
