#pragma once
// The "设备地址修改操作" frame: moving a sensor to another bus address and reading its address.
#include "modbus/RequestFrame.h"
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

// The addresses a sensor may be moved to. The address it is moved from only has to reach a sensor
// on the bus, so any station 1-255 is taken there.
constexpr int kLowestAddress = 1;
constexpr int kHighestAddress = 35;
constexpr int kHighestOldAddress = 255;

enum class AddressRefusal {
    None,
    Zero,  // either address is 0
    Range, // the new address outside 1-35, or the old one outside 1-255
};

struct StationChange {
    std::optional<RequestFrame> body; // bytes 0-5, or nullopt when refused
    AddressRefusal refusal = AddressRefusal::None;
};

// The change of the sensor at oldStation to newStation.
StationChange addressChangeBody(int oldStation, int newStation);

struct AddressChangeResult {
    std::optional<RequestFrame> body; // bytes 0-5, or nullopt when refused
    QString message;                  // the refusal, empty when a body is given
    bool numbersValid = false;        // both boxes hold numbers (set even when refused later)
};

// The change from txtSetID(0) (old) to txtSetID(1) (new); addresses 1-35, whole parts sent.
AddressChangeResult addressChangeBody(const QString &oldText, const QString &newText);

// The address in a reply to modbus::addressReadBody(), as decimal text; nullopt when the reply
// is too short, in which case the boxes stay as they are.
std::optional<QString> decodeAddress(const std::vector<std::uint8_t> &reply);
