#pragma once
// Timing of a real RS-485 line, used by --line-delay so the tool meets realistic reply times. The
// character time is the line's own rule (modbus/RtuTiming.h), shared with the tool.
#include "modbus/RtuTiming.h"

#include <cstdint>

namespace sim {

// The sensor's pause between the end of a request and the start of its reply.
constexpr std::int64_t kTurnaroundUs = 2000;

} // namespace sim
