#pragma once
// The longest any wait of the master's line goes without asking whether the user stopped: a stop
// request (Ctrl-C, SIGTERM, the monitor's stop) ends a wait within this. The line's backends,
// the monitor's polling loop and the command line's prompt all slice by it. Standard C++ only,
// so that any waiting code can take it without Qt.

namespace line {

inline constexpr int kStopSliceMs = 100;

} // namespace line
