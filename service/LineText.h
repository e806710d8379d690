#pragma once
// The configured line (a serial port or a gateway's connection) described for the service's log.
#include "config/MonitorConfig.h"

#include <QString>

namespace service {

// "/dev/ttyUSB0 at 9600 baud", or "tcp://gw1 (Modbus TCP gateway gw1:502, timeout 1500 ms)".
QString lineText(const config::LineConfig &l);

} // namespace service
