#pragma once
// The sensor's measurement record, registers 0 to 4 read in one request: pH (unsigned,
// hundredths), raw electrode reading (signed), temperature (signed, hundredths of a degree),
// a reserved register, and the range scaling coefficient (unsigned, hundredths).
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

// A register from its two bytes, high-order first.
inline std::uint16_t unsignedRegister(std::uint8_t high, std::uint8_t low) {
    return static_cast<std::uint16_t>(high << 8 | low);
}
// The same bytes as a two's-complement value: 0xFFFF is -1.
inline std::int16_t signedRegister(std::uint8_t high, std::uint8_t low) {
    const int value = unsignedRegister(high, low);
    return static_cast<std::int16_t>(value >= 0x8000 ? value - 0x10000 : value);
}

struct SensorRecord {
    int phHundredths = 0;          // register 0
    int raw = 0;                   // register 1, signed
    int temperatureHundredths = 0; // register 2, signed
    int coefficientHundredths = 0; // register 4
};

constexpr std::uint8_t kRecordStart = 0;
constexpr std::uint8_t kRecordCount = 5;
constexpr std::uint8_t kRawRegister = 1;
constexpr std::uint8_t kCoefficientRegister = 4;

// The record in an accepted read reply of registers 0-4 (byte count 10 at byte 2); nullopt when
// the reply is shorter or announces another byte count.
std::optional<SensorRecord> decodeSensorRecord(const std::vector<std::uint8_t> &reply);

// Register k (0-based) of an accepted read reply, unsigned; nullopt when the reply lacks it.
std::optional<std::uint16_t> replyRegister(const std::vector<std::uint8_t> &reply, int k);

// Hundredths of a signed register as "#0.00" with a leading minus: -150 -> "-1.50", -5 -> "-0.05".
QString signedHundredthsText(int value);
