#pragma once
// The station addresses a Modbus RTU master may ask: 0 is the broadcast, which no sensor answers,
// and 248 to 255 are reserved by the protocol. Every front end and the virtual sensor take
// addresses from this range.

namespace modbus {

inline constexpr int kLowestStation = 1;
inline constexpr int kHighestStation = 247;

} // namespace modbus
