/*
 * Turns command-line arguments into SimOptions. parseOptions looks each name up first among bare
 * flags, then among valued options, whose setters parse the text straight into the options through
 * captured references. It stops at the first unknown name, missing value or rejected value. After
 * the loop it checks combinations that cannot go together; when several clash, the last failing
 * check's message is the one returned. The number parsers accept the whole text or nothing, and
 * usageText prints the same station bounds the address parser enforces.
 */
#include "sim/SimOptions.h"

#include "modbus/Station.h"
#include "sim/SensorModel.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>

namespace sim {
namespace {

// strtod and strtoll skip leading whitespace themselves, so only the tail after the number needs
// this check. Trailing spaces and tabs pass; anything else counts as junk.
bool onlyBlanks(const char *text) {
    while (*text == ' ' || *text == '\t')
        ++text;
    return *text == '\0';
}

// "1" or "1,2,5": the stations on the line, each once.
bool parseAddresses(const std::string &text, std::vector<int> &addresses) {
    // Collected aside and assigned only on success, so a rejected list leaves the previous
    // addresses in place. Example: "1,2,1" fails on the third item as a duplicate.
    std::vector<int> parsed;
    std::size_t start = 0;
    for (;;) {
        // On the last item comma is npos; comma - start then wraps to a huge count, which substr
        // clamps to the rest of the text. An empty item, as in "1,,2" or a trailing comma, fails
        // parseInteger because strtoll consumes nothing.
        const std::size_t comma = text.find(',', start);
        long long address = 0;
        if (!parseInteger(text.substr(start, comma - start), modbus::kLowestStation,
                          modbus::kHighestStation, address))
            return false;
        for (const int earlier : parsed) {
            if (earlier == address)
                return false;
        }
        parsed.push_back(static_cast<int>(address));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    addresses = parsed;
    return true;
}

// "[HOST:]PORT", HOST an IPv4 address or an IPv6 one in brackets; PORT 0 lets the system pick.
bool parseListen(const std::string &text, std::string &host, int &port) {
    std::string portText = text;
    // The last colon splits host from port, so "[::1]:502" yields "[::1]" and "502" before the
    // brackets are stripped. Without any colon the host keeps its earlier value, by default
    // 127.0.0.1.
    const std::size_t colon = text.rfind(':');
    if (colon != std::string::npos) {
        host = text.substr(0, colon);
        portText = text.substr(colon + 1);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
        // ":502" and "[]:502" both leave an empty host and are rejected.
        if (host.empty())
            return false;
    }
    long long number = 0;
    // Port 0 is accepted; the listener then asks the system for a free one.
    if (!parseInteger(portText, 0, 65535, number))
        return false;
    port = static_cast<int>(number);
    return true;
}

bool parseFraction(const std::string &text, double &value) {
    // Bounds are inclusive, so 0 and 1 both pass; NaN never reaches the comparison because
    // parseDouble rejects it.
    return parseDouble(text, value) && value >= 0.0 && value <= 1.0;
}

} // namespace

bool parseDouble(const std::string &text, double &value) {
    const char *begin = text.c_str();
    char *end = nullptr;
    // strtod sets errno only on error, so it is cleared first; a value such as 1e999 then shows up
    // as ERANGE.
    errno = 0;
    const double parsed = std::strtod(begin, &end);
    // end == begin catches empty or non-numeric text. isfinite rejects "inf" and "nan", which
    // strtod itself accepts.
    if (end == begin || errno != 0 || !onlyBlanks(end) || !std::isfinite(parsed))
        return false;
    value = parsed;
    return true;
}

bool parseInteger(const std::string &text, long long minimum, long long maximum, long long &value) {
    const char *begin = text.c_str();
    char *end = nullptr;
    errno = 0;
    // Base 10 only: "0x10" parses 0 and then stops at "x10", which onlyBlanks rejects as junk.
    const long long parsed = std::strtoll(begin, &end, 10);
    // Both bounds are inclusive; a value outside them leaves the output untouched.
    if (end == begin || errno != 0 || !onlyBlanks(end) || parsed < minimum || parsed > maximum)
        return false;
    value = parsed;
    return true;
}

ParsedOptions parseOptions(const std::vector<std::string> &arguments) {
    ParsedOptions result;
    SimOptions &o = result.options;
    // Shared scratch for the integer setters; each one copies it into its own field straight after
    // parsing.
    long long number = 0;

    using Setter = std::function<bool(const std::string &)>;
    // The lambdas capture o and number by reference; the map lives only within this call, so the
    // references stay valid while it is used.
    const std::map<std::string, Setter> valued{
        {"--address", [&](const std::string &v) { return parseAddresses(v, o.addresses); }},
        {"--ph", [&](const std::string &v) { return parseDouble(v, o.ph); }},
        {"--gain", [&](const std::string &v) { return parseDouble(v, o.gain); }},
        {"--baud",
         [&](const std::string &v) {
             // The comma expression assigns baud only after the parse succeeds and still yields
             // true, so a rejected value leaves the default 9600.
             return parseInteger(v, 50, 4000000, number) &&
                    (o.baud = static_cast<int>(number), true);
         }},
        {"--link", [&](const std::string &v) { return !v.empty() && (o.link = v, true); }},
        {"--corrupt", [&](const std::string &v) { return parseFraction(v, o.faults.corrupt); }},
        {"--drop", [&](const std::string &v) { return parseFraction(v, o.faults.drop); }},
        {"--noise", [&](const std::string &v) { return parseFraction(v, o.faults.noise); }},
        {"--late", [&](const std::string &v) { return parseFraction(v, o.faults.late); }},
        {"--cut", [&](const std::string &v) { return parseFraction(v, o.faults.cut); }},
        {"--wrong-unit",
         [&](const std::string &v) { return parseFraction(v, o.faults.wrongUnit); }},
        {"--tcp",
         [&](const std::string &v) {
             // Setting the mode here means whichever of --tcp and --rtu-over-tcp comes last sets
             // the mode, host and port.
             o.serve = Serve::ModbusTcp;
             return parseListen(v, o.host, o.port);
         }},
        {"--idle-close",
         [&](const std::string &v) {
             return parseInteger(v, 1, 3600000, number) &&
                    (o.idleCloseMs = static_cast<int>(number), true);
         }},
        {"--absent-delay",
         [&](const std::string &v) {
             return parseInteger(v, 1, 60000, number) &&
                    (o.absentDelayMs = static_cast<int>(number), true);
         }},
        {"--rtu-over-tcp",
         [&](const std::string &v) {
             o.serve = Serve::RtuOverTcp;
             return parseListen(v, o.host, o.port);
         }},
        {"--seed",
         [&](const std::string &v) {
             if (!parseInteger(v, 0, 0xFFFFFFFFLL, number))
                 return false;
             // seedGiven lets an explicit --seed 0 be told apart from the default 0.
             o.seed = static_cast<std::uint32_t>(number);
             o.seedGiven = true;
             return true;
         }},
    };
    // Flags take no value: "--verbose=1" skips this map because it has a value, finds no setter
    // and is reported as an unknown argument.
    const std::map<std::string, bool *> flags{
        {"--line-delay", &o.lineDelay},
        {"--strict-baud", &o.strictBaud},
        {"--stdin-control", &o.stdinControl},
        {"--verbose", &o.verbose},
        {"--help", &o.help},
        {"-h", &o.help},
        {"--version", &o.version},
    };

    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string name = arguments[i];
        std::string value;
        bool hasValue = false;
        const std::size_t equals = name.find('=');
        // Only names starting with "--" are split, and at the first '=', so "--link=a=b" gives the
        // value "a=b" while "-h=x" stays one unknown name.
        if (name.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
            hasValue = true;
        }
        if (const auto flag = flags.find(name); flag != flags.end() && !hasValue) {
            *flag->second = true;
            continue;
        }
        const auto setter = valued.find(name);
        if (setter == valued.end()) {
            result.error = "unknown argument: " + arguments[i];
            return result;
        }
        if (!hasValue) {
            if (i + 1 >= arguments.size()) {
                result.error = name + " needs a value";
                return result;
            }
            // The next argument is taken as the value even when it starts with "--", so "--link
            // --verbose" sets link to "--verbose".
            value = arguments[++i];
        }
        if (!setter->second(value)) {
            result.error = "bad value for " + name + ": " + value;
            return result;
        }
    }
    // Checked after the loop, so the order of --gain and --ph does not matter; the defaults 1.06
    // and 7.0 give 742, which fits.
    if (!SensorModel::readingFits(o.gain, o.ph))
        result.error = "--gain times --ph does not fit the raw reading register";
    // True for both --tcp and --rtu-over-tcp.
    const bool tcp = o.serve != Serve::PseudoTerminal;
    // These checks do not return early; each failing one overwrites error, so a command line with
    // two clashes reports only the later one.
    if (o.serve == Serve::ModbusTcp && o.faults.corrupt > 0)
        result.error = "--corrupt means nothing with --tcp: TCP guards the bytes";
    if (o.serve != Serve::ModbusTcp && (o.faults.late > 0 || o.faults.wrongUnit > 0))
        result.error = "--late and --wrong-unit need --tcp (a transaction id and a unit id)";
    if (o.serve != Serve::ModbusTcp && o.absentDelayMs > 0)
        result.error = "--absent-delay needs --tcp: a transparent gateway only passes bytes on";
    if (!tcp && (o.faults.cut > 0 || o.idleCloseMs > 0))
        result.error = "--cut and --idle-close need --tcp or --rtu-over-tcp";
    // These options are refused in either TCP mode.
    if (tcp && (!o.link.empty() || o.strictBaud || o.lineDelay))
        result.error = "--link, --strict-baud and --line-delay need a pseudo-terminal";
    return result;
}

// The station range is read from the same constants parseAddresses checks, so the help text
// matches what is accepted.
std::string usageText(const std::string &program) {
    return "Usage: " + program +
           " [options]\n"
           "\n"
           "A virtual QX7305T pH sensor: a Modbus RTU slave on a pseudo-terminal, or behind a\n"
           "gateway on a TCP port.\n"
           "Prints 'ready <device>' once serving; stops on SIGINT or SIGTERM.\n"
           "\n"
           "  --address N,...  station address, " +
           std::to_string(modbus::kLowestStation) + ".." + std::to_string(modbus::kHighestStation) +
           " (default 1); a list such as 1,2,5\n"
           "                   puts that many sensors on the line, each with its own state\n"
           "  --ph X           the solution's pH (default 7.00)\n"
           "  --gain G         electrode gain: raw reading = round(G * pH * 100) (default 1.06)\n"
           "  --baud N         baud rate, used by --line-delay and --strict-baud (default 9600)\n"
           "  --link PATH      make PATH a symlink to the device (removed on exit)\n"
           "  --line-delay     answer after a 2 ms turnaround and the line time of request and\n"
           "                   reply at 10 bits a byte\n"
           "  --strict-baud    the sensor talks at --baud only: a tool at another line speed\n"
           "                   gets every reply garbled and none of its requests is carried out\n"
           "  --tcp [HOST:]PORT\n"
           "                   serve Modbus TCP as a gateway would (HOST default 127.0.0.1,\n"
           "                   [IPv6] in brackets; PORT 0: one the system picks), one client at\n"
           "                   a time: a second connection is closed at once; a station that\n"
           "                   does not answer gets exception 0x0B; prints 'ready "
           "tcp://HOST:PORT'\n"
           "  --rtu-over-tcp [HOST:]PORT\n"
           "                   serve RTU frames over TCP, as a transparent gateway\n"
           "  --idle-close MS  with a TCP mode: close a client's connection after MS of silence,\n"
           "                   as many gateways do after a minute\n"
           "  --absent-delay MS\n"
           "                   with --tcp: answer 0x0B for a silent station only after MS, as a\n"
           "                   gateway does after its own serial timeout, and hold the requests\n"
           "                   that come meanwhile until then\n"
           "  --corrupt F      fraction 0..1 of replies sent with one byte flipped (not with "
           "--tcp)\n"
           "  --drop F         fraction 0..1 of replies not sent\n"
           "  --noise F        fraction 0..1 of requests followed by a few stray bytes\n"
           "  --late F         with --tcp: fraction of replies held back until the next request\n"
           "                   comes (after the client's timeout), then sent before its reply\n"
           "  --cut F          with a TCP mode: fraction of replies cut off by closing the\n"
           "                   connection halfway\n"
           "  --wrong-unit F   with --tcp: fraction of requests answered by the next station,\n"
           "                   under its unit id, as a misrouting gateway would\n"
           "  --seed N         seed of the fault generator (default: random, logged with "
           "--verbose)\n"
           "  --stdin-control  read commands from stdin: 'ph [ADDRESS] <value>',\n"
           "                   'mute ADDRESS', 'unmute ADDRESS', 'drop N[-M]', 'lose N[-M]',\n"
           "                   'quit'; EOF stops\n"
           "  --verbose        log frames to stderr\n"
           "  --help           this text\n"
           "  --version        the version\n";
}

} // namespace sim
