#pragma once
// The sensor as its registers show it: one 8-byte request in, the reply bytes out. Free of I/O so
// the tests drive it directly.
#include "modbus/RequestFrame.h"
#include <cstdint>
#include <vector>

namespace sim {

class SensorModel {
public:
    static constexpr int kRegisterCount =
        5; // 0 pH, 1 raw, 2 temperature, 3 reserved, 4 coefficient
    static constexpr int kMaxReadCount = 125;
    static constexpr std::uint16_t kCoefficientRegister = 0x0A04;
    static constexpr std::uint16_t kAddressRegister = 0x0B00;
    static constexpr std::uint8_t kMaxAddress = 35; // highest address the sensor accepts by write
    static constexpr std::int16_t kTemperature = 2500;
    static constexpr std::int16_t kDefaultCoefficient = 100;
    static constexpr std::uint8_t kBroadcast = 0;
    static constexpr std::uint8_t kWriteSingle = 0x06;
    // The address read: every sensor answers it, whatever its own address.
    static constexpr std::uint8_t kAddressReadStation = 0xFA;
    static constexpr std::uint8_t kAddressReadFunction = 0x25;
    static constexpr std::uint8_t kIllegalValue = 0x03;

    SensorModel(std::uint8_t address, double solutionPh, double gain);

    // The reply to one request; empty when the sensor stays silent (bad CRC, another station,
    // broadcast).
    std::vector<std::uint8_t> handle(const RequestFrame &request);

    std::uint8_t address() const { return m_address; }
    std::int16_t coefficient() const { return m_coefficient; }
    double solutionPh() const { return m_solutionPh; }
    // Refused (false, nothing changes) when the electrode's reading would not fit its register.
    bool setSolutionPh(double ph);
    // Register 0..4 as sent on the line.
    std::uint16_t registerValue(int index) const;

    static bool readingFits(double gain, double ph);

private:
    std::int16_t rawReading() const;
    std::int16_t reportedPh() const;
    std::vector<std::uint8_t> readRegisters(const RequestFrame &request) const;
    std::vector<std::uint8_t> writeRegister(const RequestFrame &request, bool broadcast);
    std::vector<std::uint8_t> exception(std::uint8_t function, std::uint8_t code) const;

    std::uint8_t m_address;
    double m_solutionPh;
    double m_gain;
    std::int16_t m_coefficient = kDefaultCoefficient;
};

} // namespace sim
