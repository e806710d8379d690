#pragma once
// Data goes to stdout, messages and progress to stderr; each line is flushed at once so that a
// pipe or a log sees it as it happens.
#include <QString>

namespace cli {
void printOut(const QString &line); // adds the line end
void printErr(const QString &line); // adds the line end
// Why the first write to stdout that failed did (a full disk, a closed pipe): empty while every
// line went out whole. runCli turns it into exit 1 with the reason.
QString stdoutFault();
// While one is alive, lines to stdout go out in blocks instead of being flushed one by one: for a
// command that prints a store's rows at once (86,400 lines for one sensor's day, a write each
// otherwise). Its end flushes the rest; a failed write shows in stdoutFault() by then at the
// latest, and as soon as a block cannot be written.
class BatchedOutput {
public:
    BatchedOutput();
    ~BatchedOutput();
    BatchedOutput(const BatchedOutput &) = delete;
    BatchedOutput &operator=(const BatchedOutput &) = delete;
};
void progressErr(const QString &text); // a rewritable status line, only when stderr is a terminal
void endProgress();
// The text broken into lines of at most 80 columns for a help page whose column starts at
// `indent`: every line but the first is indented (the first starts where the caller is). A line
// break in the text is kept.
QString wrapped(const QString &text, int indent);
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
