#include "cli/CommandTable.h"

#include "cli/Console.h"
#include "cli/ExitCodes.h"

namespace cli {

const QList<Command> &commandTable() {
    static const QList<Command> table{readCommand(),      watchCommand(),   coefficientCommand(),
                                      calibrateCommand(), addressCommand(), scanCommand(),
#ifdef QX_WITH_SERVICE
                                      // The monitoring service's: Linux only.
                                      monitorCommand(),   historyCommand()
#endif
    };
    return table;
}

const Command *findCommand(const QString &name) {
    for (const Command &c : commandTable())
        if (c.name == name)
            return &c;
    return nullptr;
}

QString commandsHelp() {
    // A synopsis that fits the first column has its summary beside it, a longer one above it.
    constexpr int kColumn = 32;
    QString text = QStringLiteral("Commands:\n");
    for (const Command &c : commandTable()) {
        const QString head = QStringLiteral("  ") + c.synopsis;
        text += head.size() + 2 <= kColumn ? head.leftJustified(kColumn)
                                           : head + QLatin1Char('\n') + QString(kColumn, ' ');
        text += wrapped(c.summary, kColumn) + QLatin1Char('\n');
    }
#ifndef QX_WITH_SERVICE
    text += QStringLiteral("  (monitor and history belong to the monitoring service, which runs "
                           "on Linux:\n  they are not part of this build.)\n");
#endif
    return text;
}

int runCommand(const Command &command, const GlobalOptions &options) {
    QCommandLineParser parser;
    command.setup(parser);
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("This command's help."));
    QCommandLineOption version(QStringLiteral("version"), QStringLiteral("The program's version."));
    version.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOptions({help, version});
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    QStringList args = options.commandArgs;
    args.prepend(QStringLiteral("qx7305t-cli ") + command.name);
    const bool parsed = parser.parse(args);
    // Version and help win over anything else on the line, a bad option included, and come
    // before the command does anything (a CSV file made, a port opened).
    if (parser.isSet(version)) {
        printOut(versionText());
        return kExitDone;
    }
    if (options.help || parser.isSet(help)) {
        QString text = parser.helpText();
        // Qt's first line names the program and [options]; ours names the whole synopsis.
        text = text.mid(text.indexOf(QLatin1Char('\n')) + 1);
        printOut(QStringLiteral("Usage: qx7305t-cli [global options] %1\n\n%2\n%3")
                     .arg(command.synopsis, command.description, text));
        return kExitDone;
    }
    if (!parsed) {
        printErr(parser.errorText() +
                 QStringLiteral("\n(see: qx7305t-cli %1 --help)").arg(command.name));
        return kExitUsage;
    }
    if (parser.positionalArguments().size() > command.maxArguments) {
        printErr(command.maxArguments == 0
                     ? QStringLiteral("%1 takes no arguments").arg(command.name)
                     : QStringLiteral("%1 takes at most one %2").arg(command.name, command.argument));
        return kExitUsage;
    }
    return command.run(options, parser);
}

} // namespace cli
