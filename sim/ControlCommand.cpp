#include "sim/ControlCommand.h"

#include "sim/SimOptions.h"

#include <charconv>
#include <sstream>

namespace sim {

namespace {

constexpr int kFarthestRequest = 1000000;

bool parseCount(const std::string &text, int &value) {
    const char *end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && stop == end && value >= 1 && value <= kFarthestRequest;
}

// "N" or "N-M" with 1 <= N <= M.
bool parseRequestRange(const std::string &text, int &first, int &last) {
    const std::size_t dash = text.find('-');
    if (dash == std::string::npos) {
        if (!parseCount(text, first))
            return false;
        last = first;
        return true;
    }
    return parseCount(text.substr(0, dash), first) && parseCount(text.substr(dash + 1), last) &&
           first <= last;
}

} // namespace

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
    const bool oneArgument = hasArgument && !hasExtra;
    if (verb == "quit" && !hasArgument) {
        command.kind = ControlCommand::Kind::Quit;
    } else if (verb == "ph" && oneArgument && parseDouble(argument, command.ph)) {
        command.kind = ControlCommand::Kind::SetPh;
    } else if ((verb == "drop" || verb == "lose") && oneArgument &&
               parseRequestRange(argument, command.first, command.last)) {
        command.kind = verb == "drop" ? ControlCommand::Kind::DropReplies
                                      : ControlCommand::Kind::LoseRequests;
    } else {
        command.kind = ControlCommand::Kind::Invalid;
        command.error = "expected 'ph <value>', 'drop N[-M]', 'lose N[-M]' or 'quit': " + line;
    }
    return command;
}

} // namespace sim
