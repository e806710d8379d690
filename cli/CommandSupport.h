#pragma once
// What the commands share: their own option parsing with --help, and opening the line.
#include "cli/GlobalOptions.h"
#include "serial/MasterLine.h"
#include <QCommandLineParser>
#include <optional>

namespace cli {

// Parses the command's arguments. On --help (before or after the command) prints the help, on
// --version the version, and sets *exitCode to 0; otherwise on an error prints it and sets
// *exitCode to 2; returns false in these cases.
bool parseCommand(QCommandLineParser &parser, const GlobalOptions &options,
                  const QString &synopsis, const QString &description, int *exitCode);

// Opens options.device at options.baudRate, the line stopping at Ctrl-C or SIGTERM (see
// stopOnInterrupt); on failure prints why and returns the exit code.
std::optional<int> openLine(const GlobalOptions &options, MasterLine &line);

// Makes the line's waits end at Ctrl-C or SIGTERM; its exchange then comes back stopped.
void stopOnInterrupt(MasterLine &line);

// The device the port the user named leads to now: COMn through its link, a path as given (the
// line follows a link at every open).
QString currentDevice(const GlobalOptions &options);

// The station and port, for messages.
QString where(const GlobalOptions &options);

} // namespace cli
