#pragma once
// The texts the window shows when it refuses an entry (UTF-8). Users know these exact wordings,
// odd punctuation included, so they are kept byte for byte.

namespace msg {

// Measurement query
inline constexpr char kStationFormat[] = "你输入的设备地址格式有误!";
inline constexpr char kFunctionFormat[] = "你输入的功能码格式有误!";
inline constexpr char kLengthFormat[] = "你输入的数据长度格式有误!";
inline constexpr char kStartFormat[] = "你输入的起始地址格式有误!";
inline constexpr char kLengthRange[] = "你输入的数据长度格式有误,正确的值应该为1-7!";

// Polling interval: the not-a-number text names 100 as the lower bound although 50 is accepted.
inline constexpr char kIntervalFormat[] =
    "你输入的定时时长格式有误，应该为数字，值范围为100-60000!";
inline constexpr char kIntervalRange[] = "你输入的定时时长格式有误，应该为数字，值范围为50-60000!";

// Parameters and calibration
inline constexpr char kParameterValue[] = "你输入的值有误!";
inline constexpr char kRatioInputs[] = "计算所需的值格式有误!";
inline constexpr char kRatioSamePh[] = "碱性点与酸性点的pH值不能相同!";
inline constexpr char kRatioOutOfRange[] = "计算结果超出范围!";

// Device address: the zero case has no exclamation mark, the upper bound has one.
inline constexpr char kOldAddressFormat[] = "你输入的原设备地址格式有误!";
inline constexpr char kNewAddressFormat[] = "你输入的目标设备地址格式有误!";
inline constexpr char kAddressZero[] = "请指定正确的设备地址，正确值范围为1-35";
inline constexpr char kAddressRange[] = "请指定正确的设备地址，正确值范围为1-35!";

} // namespace msg
