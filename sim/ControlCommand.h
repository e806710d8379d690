#pragma once
// One line of the --stdin-control channel, through which a test changes the solution under the
// electrode while the tool is polling, or loses chosen frames on the line.
#include <string>

namespace sim {

struct ControlCommand {
    enum class Kind { None, SetPh, Quit, DropReplies, LoseRequests, Invalid };
    Kind kind = Kind::None; // None for a blank line
    double ph = 0.0;
    // DropReplies and LoseRequests: the requests hit, counted from the next one the sensor
    // receives (1) on, first to last inclusive.
    int first = 0;
    int last = 0;
    std::string error; // why an Invalid line was refused
};

// "ph <value>", "drop N[-M]", "lose N[-M]" or "quit", blanks around words allowed.
ControlCommand parseControlLine(const std::string &line);

} // namespace sim
