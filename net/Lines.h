#pragma once
// The line a port address names: a gateway's TCP connection for tcp:// and rtu-over-tcp://,
// else the serial port.
#include "serial/Line.h"
#include <QString>
#include <memory>

namespace line {
std::unique_ptr<Line> lineFor(const QString &address);
} // namespace line
