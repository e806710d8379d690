#pragma once
// How much of the RS-485 line's time a config's sensors ask for, and the warning --check gives
// when polls would fall behind their intervals.
#include "config/MonitorConfig.h"

#include <QString>
#include <QtGlobal>
#include <optional>

namespace config {

// What one poll of a sensor holds the line for at a rate: the request (8 bytes) and the reply of
// five registers (15 bytes) in their line time, the silence after each (modbus/RtuTiming.h), and
// kAssumedTurnaroundUs for the sensor to start its reply. A retry is not counted.
constexpr qint64 kAssumedTurnaroundUs = 5000;
// The registers a poll reads: the sensor's record, 0 to 4 (operations/SensorRecord.h, a layer this
// one does not reach; tst_monitorconfig holds the two equal).
constexpr int kPolledRegisters = 5;
qint64 exchangeMicroseconds(int baud);

// The RS-485 side's rate: baud on a serial port, rs485_baud behind a gateway; nullopt when a
// gateway's is not given (the gateway sets it, and the network tells nothing of it).
std::optional<int> rs485Rate(const LineConfig &line);

// The share of the line's time the sensors ask for: the sum over sensors of the exchange time
// over the interval; nullopt when the rate is not known. Above kMaxLineLoad polls fall behind
// their intervals.
constexpr double kMaxLineLoad = 0.8;
std::optional<double> lineLoad(const MonitorConfig &config);
std::optional<QString> lineLoadWarning(const MonitorConfig &config);
// What --check says instead when the load cannot be estimated; nullopt when it can.
std::optional<QString> lineLoadUnknown(const MonitorConfig &config);

} // namespace config
