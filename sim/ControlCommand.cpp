#include "sim/ControlCommand.h"

#include "sim/SimOptions.h"

#include <sstream>

namespace sim {

ControlCommand parseControlLine(const std::string &line) {
    ControlCommand command;
    std::istringstream words(line);
    std::string verb;
    if (!(words >> verb))
        return command;

    std::string argument;
    std::string extra;
    const bool hasArgument = static_cast<bool>(words >> argument);
    const bool hasExtra = static_cast<bool>(words >> extra);
    if (verb == "quit" && !hasArgument) {
        command.kind = ControlCommand::Kind::Quit;
    } else if (verb == "ph" && hasArgument && !hasExtra && parseDouble(argument, command.ph)) {
        command.kind = ControlCommand::Kind::SetPh;
    } else {
        command.kind = ControlCommand::Kind::Invalid;
        command.error = "expected 'ph <value>' or 'quit': " + line;
    }
    return command;
}

} // namespace sim
