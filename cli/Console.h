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

enum class LineRead {
    Line,        // *line holds it, without its line end
    Ended,       // end of input (or stdin unreadable)
    Interrupted, // SIGINT or SIGTERM came while waiting (cli/Interrupt.h)
};
// One line from stdin. The wait looks at interrupted() every 100 ms, so a prompt never outlasts
// a signal.
LineRead readLine(QString *line);
} // namespace cli
