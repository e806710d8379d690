#pragma once
// The options before the command: which port, at which rate, which station, how patiently.
#include "master/SensorMaster.h"
#include "modbus/Station.h"
#include <QString>
#include <QStringList>
#include <optional>

namespace cli {

// The stations a command may address: all Modbus unicast stations.
using modbus::kHighestStation;
using modbus::kLowestStation;
// A reply timeout, globally and for scan's own tries, and the retries: the master's ranges.
using master::kHighestRetries;
using master::kHighestTimeoutMs;
using master::kLowestTimeoutMs;

struct GlobalOptions {
    QString programDir; // the folder of comm.set and the ports/ links
    QString device;     // resolved device path (empty when none could be found)
    QString portName;   // as the user named it (COMn or a path), for messages
    int baudRate = 9600;
    bool gateway = false; // --port names a gateway (tcp:// or rtu-over-tcp://): no baud rate
    int address = 1;
    int timeoutMs = master::kDefaultTiming.timeoutMs;
    int retries = master::kDefaultTiming.retries;
    bool timeoutGiven = false; // --timeout on the line (scan has its own default otherwise)
    bool retriesGiven = false;
    QStringList lineOptions; // the line's options given (--port, --baud, ...), as named
    QString command;
    QStringList commandArgs; // the command's own arguments
    bool help = false;
    bool version = false;
};

struct ParseOutcome {
    std::optional<GlobalOptions> options;
    QString error; // why the command line was refused
};

// programDir holds comm.set and the ports/COMn links, as for the window.
ParseOutcome parseGlobalOptions(const QStringList &arguments, const QString &programDir);

// COMn through the window's port mapping, anything else as a device path; empty for COM0.
QString deviceForPortName(const QString &name, const QString &programDir);

// Whole numbers only: "12" is 12, "1.5", "1e3" and " 12" are refused.
std::optional<int> parseWhole(const QString &text, int min, int max);

QString globalHelp();
QString versionText(); // "qx7305t-cli 1.2.3"

} // namespace cli
