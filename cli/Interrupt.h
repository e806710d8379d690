#pragma once
// Ctrl-C and SIGTERM (and SIGHUP where asked for) as a request to stop: every wait of the program
// (the line, a prompt, the time between readings) looks at interrupted() at least every 100 ms,
// so a command stops within a second of the signal, a running log with its summary.
#include <QString>

namespace cli {
// Installed once by runCli, before any command runs.
void installInterruptHandler();
// SIGHUP (a closed terminal, a killed tmux session) as a request to stop too, rather than an
// end in the middle of anything: for the monitor, which must end as orderly as at SIGTERM.
void stopOnHangUp();
bool interrupted();
// The exit code of a command stopped by a signal: 128 + its number (130 SIGINT, 143 SIGTERM).
int interruptExitCode();
// "SIGTERM": the signal that asked for the stop, for a log line.
QString interruptName();
// A write to a pipe nobody reads (stderr into `head -1`) fails with EPIPE instead of ending the
// process: for the monitor, whose log must never be what stops it.
void ignoreBrokenPipes();
} // namespace cli
