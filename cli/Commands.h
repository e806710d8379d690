#pragma once
// One function a command; each returns the program's exit code (cli/ExitCodes.h).
#include "cli/GlobalOptions.h"

namespace cli {
int runRead(const GlobalOptions &options);
int runWatch(const GlobalOptions &options);
int runCoefficient(const GlobalOptions &options);
int runCalibrate(const GlobalOptions &options);
int runAddress(const GlobalOptions &options);
int runScan(const GlobalOptions &options);
} // namespace cli
