#pragma once
// The one way the line waits: in slices of at most kStopSliceMs (line/StopSlice.h), asking the
// stop check before each, so that a stop ends any wait within a slice. A wait that cannot be cut
// short (a QIODevice's waitFor*, a poll) is given one slice at a time.
#include "line/StopSlice.h"

#include <QtGlobal>
#include <functional>

namespace line {

using StopCheck = std::function<bool()>;

enum class WaitEnd {
    Done,      // the step said the wait is over
    OutOfTime, // timeoutMs passed first
    Stopped,   // the stop check said so first
};

// Until `step(ms)` returns true, timeoutMs passes or `stop` (may be empty) says so. Each round
// checks the time left, then the stop, then gives `step` the time left, at most one slice.
WaitEnd waitSliced(qint64 timeoutMs, const StopCheck &stop,
                   const std::function<bool(int sliceMs)> &step);

// Sleeps `microseconds` in slices unless a stop is requested; false when it was.
bool sleepUnlessStopped(qint64 microseconds, const StopCheck &stop);

} // namespace line
