#pragma once
// The command-line program's exit codes, as --help and the README list them.
namespace cli {
constexpr int kExitDone = 0;
constexpr int kExitNoSoundAnswer = 1; // timeout, bad CRC, exception, read-back mismatch, none found
constexpr int kExitUsage = 2;         // bad usage or a refused value; nothing was sent
constexpr int kExitPort = 3;          // the port could not be opened
} // namespace cli
