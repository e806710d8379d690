#pragma once
// Ctrl-C (and SIGTERM) as a request to stop: every wait of the program (the line, a prompt, the
// time between readings) looks at interrupted() at least every 100 ms, so a command stops
// within a second of the signal, a running log with its summary.
namespace cli {
// Installed once by runCli, before any command runs.
void installInterruptHandler();
bool interrupted();
// The exit code of a command stopped by a signal: 128 + its number (130 SIGINT, 143 SIGTERM).
int interruptExitCode();
} // namespace cli
