#pragma once
// Data goes to stdout, messages and progress to stderr; each line is flushed at once so that a
// pipe or a log sees it as it happens.
#include <QString>

namespace cli {
void printOut(const QString &line);  // adds the line end
void printErr(const QString &line);  // adds the line end
void progressErr(const QString &text); // a rewritable status line, only when stderr is a terminal
void endProgress();
bool stderrIsTerminal();
// One line from stdin without its line end; false at end of input.
bool readLine(QString *line);
} // namespace cli
