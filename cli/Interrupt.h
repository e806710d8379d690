#pragma once
// Ctrl-C (and SIGTERM) as a request to stop at the next step, so a running log ends with its
// summary instead of being cut off.
namespace cli {
void installInterruptHandler();
bool interrupted();
} // namespace cli
