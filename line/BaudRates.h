#pragma once
// The line rates the sensor can be set to and a serial adapter commonly offers. One list, and one
// way to name it, for every front end that takes a rate from the user; the line's timing at a
// rate is modbus/RtuTiming.h.
#include <QString>

namespace line {

inline constexpr int kSupportedBaudRates[] = {1200,  2400,  4800,  9600,  14400,
                                              19200, 38400, 57600, 115200};

bool isSupportedBaudRate(int rate);

// "1200, 2400, ..., 115200", the last joined by `lastJoin` ("1200, ..., 57600 or 115200").
QString supportedRatesText(const QString &lastJoin = QStringLiteral(", "));

} // namespace line
