#pragma once
// One line of the --stdin-control channel, through which a test changes the solution under an
// electrode while the tool is polling, unplugs a station from the line and plugs it back, or
// loses chosen frames on the line.
#include <string>

namespace sim {

struct ControlCommand {
    enum class Kind { None, SetPh, Mute, Unmute, Quit, DropReplies, LoseRequests, Invalid };
    Kind kind = Kind::None; // None for a blank line
    double ph = 0.0;
    // SetPh, Mute and Unmute: the station by its present address; 0 (SetPh only) for every one.
    int address = 0;
    // DropReplies and LoseRequests: the requests hit, counted from the next one the sensor
    // receives (1) on, first to last inclusive.
    int first = 0;
    int last = 0;
    std::string error; // why an Invalid line was refused
};

// "ph [ADDRESS] <value>", "mute ADDRESS", "unmute ADDRESS", "drop N[-M]", "lose N[-M]" or "quit",
// blanks around words allowed.
ControlCommand parseControlLine(const std::string &line);

} // namespace sim
