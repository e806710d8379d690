#pragma once
// The commands of qx7305t-cli, each written once: its name and synopsis, the line of the global
// help that lists it, its own help, its options and the function that runs it. Dispatch, the
// global --help (and so the manual page) and every COMMAND --help come from this table.
#include "cli/GlobalOptions.h"
#include <QCommandLineParser>
#include <QList>
#include <QString>

namespace cli {

struct Command {
    QString name;
    QString synopsis;    // one line: "read [--json]"
    QString summary;     // what the global help says of it (may hold line breaks)
    QString description; // the first paragraph of its own --help
    // Positional arguments taken: none, or at most one, named `argument` in messages.
    int maxArguments = 0;
    QString argument;
    void (*setup)(QCommandLineParser &parser) = nullptr; // adds its options and arguments
    int (*run)(const GlobalOptions &options, const QCommandLineParser &parser) = nullptr;
};

const QList<Command> &commandTable();
const Command *findCommand(const QString &name);

// The "Commands:" part of the global help.
QString commandsHelp();

// Parses the command's own arguments, then runs it. --help (before or after the command) prints
// its help and --version the version, exit 0; a refused option prints why, exit 2. Either way
// the command does nothing else.
int runCommand(const Command &command, const GlobalOptions &options);

// The commands; each file that runs one defines its entry.
Command readCommand();
Command watchCommand();
Command coefficientCommand();
Command calibrateCommand();
Command addressCommand();
Command scanCommand();
#ifdef QX_WITH_SERVICE
Command monitorCommand();
Command historyCommand();
#endif

} // namespace cli
