#pragma once
// The whole program but its entry point: options, command dispatch, exit code.
#include <QStringList>

namespace cli {
// arguments without the program name; programDir holds comm.set and ports/.
int runCli(const QStringList &arguments, const QString &programDir);
} // namespace cli
