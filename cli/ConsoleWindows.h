#pragma once
// The Windows console as the command line needs it: its stop keys and its text. Built only on
// Windows.

namespace cli {

// Ctrl+C and Ctrl+Break reach onStop as SIGINT through the console's own handler, which Windows
// calls on a thread of its own: onStop may only record the request. Other console events (a
// closed window, a log-off) keep Windows' default, the end of the process.
void installConsoleStopHandler(void (*onStop)(int signal));

// UTF-8 on the console whatever its code page (restored at exit), "\n" written as it is, so a
// pipe or a file gets the bytes the Linux build writes, and the progress line's terminal
// sequences understood by the console.
void setUpConsoleText();

} // namespace cli
