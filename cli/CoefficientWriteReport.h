#pragma once
// What a coefficient write came to, in words and an exit code: `coefficient VALUE` and
// `calibrate` write the same register and tell its outcome alike.
#include "cli/GlobalOptions.h"
#include "master/SensorMaster.h"
#include <cstdint>
#include <optional>

namespace cli {

// nullopt when the sensor holds the value written and it was read back (a note on stderr when
// no sound reply confirmed the write); else the message printed and the exit code: 1 not
// written, or written but not read back, 4 outcome unknown. A stop is the caller's to word.
std::optional<int> coefficientWriteExit(const GlobalOptions &options,
                                        const master::CoefficientWrite &write,
                                        std::uint16_t hundredths);

} // namespace cli
