#pragma once
// The command-line program's exit codes, as --help and the README list them.
namespace cli {
constexpr int kExitDone = 0;
constexpr int kExitNoSoundAnswer = 1; // timeout, bad CRC, exception, read-back mismatch, none found
constexpr int kExitUsage = 2;         // bad usage or a refused value; nothing was sent
constexpr int kExitPort = 3;          // the port could not be opened
constexpr int kExitOutcomeUnknown = 4; // a write sent, but whether it took is unknown
// A command stopped by SIGINT or SIGTERM exits with 128 + the signal (cli/Interrupt.h).
} // namespace cli
