#pragma once
// The line a port address names (line/LineAddress.h): a gateway's TCP connection for tcp:// and
// rtu-over-tcp://, else the serial port, made with the options its owner asks for.
#include "line/Line.h"
#include <QString>
#include <functional>
#include <memory>

namespace line {

struct LineOptions {
    // Asked between the slices of every wait; true ends the wait as Stopped.
    std::function<bool()> stopCheck;
    // On a gateway, how long open() waits after connecting for a gateway that drops a new
    // connection at once (one that allows a single client and has one), to report it as a busy
    // port (line/TcpLine.h). 0 does not wait; a serial port has no such check.
    int refusalCheckMs = 0;
};

std::unique_ptr<Line> lineFor(const QString &address, LineOptions options = {});

} // namespace line
