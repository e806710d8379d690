#pragma once
// One line of the --stdin-control channel, through which a test changes the solution under the
// electrode while the tool is polling.
#include <string>

namespace sim {

struct ControlCommand {
    enum class Kind { None, SetPh, Quit, Invalid };
    Kind kind = Kind::None; // None for a blank line
    double ph = 0.0;
    std::string error; // why an Invalid line was refused
};

// "ph <value>" or "quit", blanks around words allowed.
ControlCommand parseControlLine(const std::string &line);

} // namespace sim
