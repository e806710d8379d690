#pragma once
// The command line of qx7305t-sim.
#include "sim/SimFaults.h"
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// Where the sensors are served: a pseudo-terminal, or a TCP port as a gateway would.
enum class Serve { PseudoTerminal, ModbusTcp, RtuOverTcp };

struct SimOptions {
    Serve serve = Serve::PseudoTerminal;
    std::string host = "127.0.0.1"; // with a TCP mode: the address listened on
    int port = 0;                   // with a TCP mode; 0 for one the system picks
    int idleCloseMs = 0;            // with a TCP mode: close a client silent this long (0: never)
    int absentDelayMs = 0;          // with --tcp: a silent station's 0x0B comes this late (0: now)
    std::vector<int> addresses{1};  // the stations on the line, each its own sensor
    double ph = 7.0;                // the solution's true pH
    double gain = 1.06;             // the electrode's raw reading per pH unit, in units of 0.01
    int baud = 9600;  // paces the replies under lineDelay; the sensor's rate under strictBaud
    std::string link; // symlink made to the slave device; empty for none
    bool lineDelay = false;
    bool strictBaud = false; // a tool at another line speed hears garbage and is not understood
    SimFaults faults;
    std::uint32_t seed = 0;
    bool seedGiven = false;
    bool stdinControl = false;
    bool verbose = false;
    bool help = false;
    bool version = false;
};

struct ParsedOptions {
    SimOptions options;
    std::string error; // empty when the command line was accepted
};

// Parses the arguments after the program name; "--name value" and "--name=value" both work.
ParsedOptions parseOptions(const std::vector<std::string> &arguments);
std::string usageText(const std::string &program);

// Whole-text number parsing: surrounding blanks are allowed, trailing junk is not.
bool parseDouble(const std::string &text, double &value);
bool parseInteger(const std::string &text, long long minimum, long long maximum, long long &value);

} // namespace sim
