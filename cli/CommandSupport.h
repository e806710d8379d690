#pragma once
// What the commands share: the sensor the global options name (its line opened, stopping at
// Ctrl-C or SIGTERM, and the master over it), and turning a failed request into its message and
// exit code.
#include "cli/Console.h"
#include "cli/ExitCodes.h"
#include "cli/GlobalOptions.h"
#include "cli/Interrupt.h"
#include "line/Line.h"
#include "master/SensorMaster.h"
#include <cstdint>
#include <memory>
#include <optional>

namespace cli {

// The sensor at --address on --port (a serial port or a gateway): one line, one master.
class Sensor {
public:
    explicit Sensor(const GlobalOptions &options);
    Sensor(const Sensor &) = delete;
    Sensor &operator=(const Sensor &) = delete;

    // Opens the line at the options' rate; on failure prints why and returns the exit code.
    std::optional<int> open();

    std::uint8_t station() const { return std::uint8_t(m_options.address); }
    master::SensorMaster &master() { return m_master; }
    line::Line &line() { return *m_line; }

private:
    const GlobalOptions &m_options;
    // The serial port, or a gateway's connection; its waits end at Ctrl-C or SIGTERM, and its
    // calls then come back Stopped.
    std::unique_ptr<line::Line> m_line;
    master::SensorMaster m_master;
};

// The retry policy the global options ask for.
master::Timing timingOf(const GlobalOptions &options);

// When a request failed: nothing printed and the signal's exit code when it was stopped, else
// "<what>: <why>" on stderr and exit 1. nullopt when it succeeded.
template <typename T>
std::optional<int> failureExit(const master::Outcome<T> &outcome, const QString &what) {
    if (outcome.ok())
        return std::nullopt;
    if (outcome.fault.failure == master::Failure::Stopped)
        return interruptExitCode();
    printErr(QStringLiteral("%1: %2").arg(what, outcome.error()));
    return kExitNoSoundAnswer;
}

// The device the port the user named leads to now: COMn through its link, a path as given (the
// line follows a link at every open).
QString currentDevice(const GlobalOptions &options);

// The station and port, for messages.
QString where(const GlobalOptions &options);

// A time in milliseconds given as --NAME VALUE, within min..max; nullopt, with the message
// printed, when it is not a whole number in range.
std::optional<int> millisecondsOption(const QString &name, const QString &value, int min, int max);

} // namespace cli
