#pragma once
// A line a program owns: opened by the name the user gave, used as the master's transport, and
// closed. The serial port (serial/MasterLine.h) and a gateway's TCP connection (net/TcpLine.h)
// are both one, so the command line and the monitor keep either the same way: a failed open says
// what kind of failure it was, for the messages and the retry every second.
#include "serial/Transport.h"
#include <QString>
#include <functional>

namespace line {

enum class OpenFailure {
    None,
    Missing,      // no such device; a gateway that cannot be reached or refuses the connection
    Busy,         // another program holds the port
    NoPermission, // the device's access bits keep us out
    Other,
};

struct OpenResult {
    OpenFailure failure = OpenFailure::None;
    QString message; // names the port or the gateway; for permission, how to get access
    bool ok() const { return failure == OpenFailure::None; }
};

class Line : public master::Transport {
public:
    // `baudRate` is the serial port's; a gateway sets its own and ignores it.
    virtual OpenResult open(const QString &name, int baudRate) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // The device last opened (or tried), links resolved; for a gateway, where it is.
    virtual QString device() const = 0;
    // Asked between the slices of every wait; true ends the wait as Stopped.
    virtual void setStopCheck(std::function<bool()> stopCheck) = 0;
};

} // namespace line
