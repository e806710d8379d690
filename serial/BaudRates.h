#pragma once
// The line rates the sensor can be set to and a serial adapter commonly offers. One list for every
// front end that takes a rate from the user; the line's timing at a rate is serial/LineTiming.h.
#include <algorithm>
#include <iterator>

namespace serialrates {

inline constexpr int kSupportedBaudRates[] = {1200,  2400,  4800,  9600,  14400,
                                              19200, 38400, 57600, 115200};

inline bool isSupported(int rate) {
    return std::find(std::begin(kSupportedBaudRates), std::end(kSupportedBaudRates), rate) !=
           std::end(kSupportedBaudRates);
}

} // namespace serialrates
