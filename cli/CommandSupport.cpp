#include "cli/CommandSupport.h"
#include "monitor/ShownText.h"

#include "line/LineAddress.h"
#include "line/LineFor.h"

namespace cli {

namespace {
// A one-client gateway that has its client accepts a second and closes it at once, about one
// round trip after the connect: this short wait reports it as a busy port (exit 3) before any
// request goes, at the cost of 0.1 s a command.
constexpr int kRefusalCheckMs = 100;
} // namespace

Sensor::Sensor(const GlobalOptions &options)
    : m_options(options), m_line(line::lineFor(options.device, {interrupted, kRefusalCheckMs})),
      m_master(*m_line, timingOf(options)) {}

std::optional<int> Sensor::open() {
    if (m_options.device.isEmpty()) {
        printErr(QStringLiteral("no serial port: give --port COMn or a device, or save a port "
                                "in the window (comm.set)"));
        return kExitUsage;
    }
    const line::OpenResult r = m_line->open(m_options.device, m_options.baudRate);
    // A gateway's open waits (its name, its handshake); a signal during it ends the command.
    if (!r.ok() && interrupted())
        return interruptExitCode();
    if (!r.ok()) {
        printErr(QStringLiteral("cannot open the %1: %2")
                     .arg(m_options.gateway ? QStringLiteral("gateway") : QStringLiteral("port"),
                          r.message));
        return kExitPort;
    }
    return std::nullopt;
}

master::Timing timingOf(const GlobalOptions &options) {
    return {options.timeoutMs, options.retries};
}

QString currentDevice(const GlobalOptions &options) {
    if (options.portName.isEmpty())
        return options.device;
    return deviceForPortName(options.portName, options.programDir);
}

QString where(const GlobalOptions &options) {
    if (options.gateway)
        return QStringLiteral("station %1 through the %2")
            .arg(options.address)
            .arg(line::parseAddress(options.device).address->where());
    return QStringLiteral("station %1 on %2 at %3 baud")
        .arg(QString::number(options.address), monitor::shownText(options.device),
             QString::number(options.baudRate));
}

std::optional<int> millisecondsOption(const QString &name, const QString &value, int min, int max) {
    const auto ms = parseWhole(value, min, max);
    if (!ms)
        printErr(QStringLiteral("--%1 must be %2 to %3 ms, not '%4'").arg(name).arg(min).arg(max).arg(value));
    return ms;
}

} // namespace cli
