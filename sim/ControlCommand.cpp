/*
 * Parses one control line: the first word picks the command, the rest are split on blanks, and
 * each form is checked for its exact argument count and ranges. A line that matches no form
 * becomes Invalid, with the usage and the line in error; a blank line stays None.
 */
#include "sim/ControlCommand.h"

#include "modbus/Station.h"
#include "sim/SimOptions.h"

#include <charconv>
#include <sstream>
#include <vector>

namespace sim {

namespace {

// Upper bound for request numbers in drop and lose ranges; larger counts are refused.
constexpr int kFarthestRequest = 1000000;

bool parseCount(const std::string &text, int &value) {
    const char *end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // The whole text must be one number from 1 to kFarthestRequest: "12x" stops before its end and
    // "0" is below the range.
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
    // An empty side fails parseCount, so "3-" and "-3" are refused; "2-4" gives first 2 and last
    // 4, and "5-3" fails the order check.
    return parseCount(text.substr(0, dash), first) && parseCount(text.substr(dash + 1), last) &&
           first <= last;
}

bool parseStation(const std::string &text, int &address) {
    long long value = 0;
    if (!parseInteger(text, modbus::kLowestStation, modbus::kHighestStation, value))
        return false;
    address = static_cast<int>(value);
    return true;
}

} // namespace

ControlCommand parseControlLine(const std::string &line) {
    ControlCommand command;
    std::istringstream words(line);
    std::string verb;
    if (!(words >> verb))
        return command;

    std::vector<std::string> arguments;
    for (std::string argument; words >> argument;)
        arguments.push_back(argument);
    const bool oneArgument = arguments.size() == 1;
    // quit takes no argument; "quit now" falls through to Invalid.
    if (verb == "quit" && arguments.empty()) {
        command.kind = ControlCommand::Kind::Quit;
    } else if (verb == "ph" && oneArgument && parseDouble(arguments[0], command.ph)) {
        command.kind = ControlCommand::Kind::SetPh;
    } else if (verb == "ph" && arguments.size() == 2 &&
               parseStation(arguments[0], command.address) &&
               parseDouble(arguments[1], command.ph)) {
        command.kind = ControlCommand::Kind::SetPh;
    } else if ((verb == "mute" || verb == "unmute") && oneArgument &&
               parseStation(arguments[0], command.address)) {
        command.kind = verb == "mute" ? ControlCommand::Kind::Mute : ControlCommand::Kind::Unmute;
    } else if ((verb == "drop" || verb == "lose") && oneArgument &&
               parseRequestRange(arguments[0], command.first, command.last)) {
        command.kind = verb == "drop" ? ControlCommand::Kind::DropReplies
                                      : ControlCommand::Kind::LoseRequests;
    } else {
        command = ControlCommand{}; // drop what a half-parsed line left
        command.kind = ControlCommand::Kind::Invalid;
        command.error = "expected 'ph [ADDRESS] <value>', 'mute ADDRESS', 'unmute ADDRESS', "
                        "'drop N[-M]', 'lose N[-M]' or 'quit': " +
                        line;
    }
    return command;
}

} // namespace sim
