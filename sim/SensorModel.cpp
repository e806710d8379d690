/*
 * Models one sensor's Modbus RTU replies with no I/O. handle checks the CRC and answers the
 * address read whatever the station address. It sends write-single requests to writeRegister and
 * reads to readRegisters, and refuses other functions with exception 1. Register values are
 * computed from solution pH, gain and coefficient at each read, so setSolutionPh or a coefficient
 * write shows in the next reply. Every reply is a byte vector ending in appendCrc; an empty vector
 * means the sensor stays silent.
 */
#include "sim/SensorModel.h"

#include "modbus/Crc16.h"

#include <cmath>
#include <cstddef>
#include <limits>

namespace sim {
namespace {

constexpr std::uint8_t kReadHolding = 0x03;
constexpr std::uint8_t kReadInput = 0x04;

constexpr std::uint8_t kIllegalFunction = 0x01;
constexpr std::uint8_t kIllegalAddress = 0x02;

std::uint16_t word(std::uint8_t high, std::uint8_t low) {
    return static_cast<std::uint16_t>(high << 8 | low);
}

// Registers are 16 bits; a reading past their range saturates rather than wrapping into nonsense.
std::int16_t clampToRegister(long value) {
    // Example: 40000 becomes 32767 and -40000 becomes -32768.
    if (value > std::numeric_limits<std::int16_t>::max())
        return std::numeric_limits<std::int16_t>::max();
    if (value < std::numeric_limits<std::int16_t>::min())
        return std::numeric_limits<std::int16_t>::min();
    return static_cast<std::int16_t>(value);
}

} // namespace

SensorModel::SensorModel(std::uint8_t address, double solutionPh, double gain)
    : m_address(address), m_solutionPh(solutionPh), m_gain(gain) {}

// Uses the same rounding as rawReading, so a true result means rawReading will not saturate. For
// example, gain 1.06 at pH 7 gives 742. A NaN or infinite product fails on isfinite before lround
// is reached.
bool SensorModel::readingFits(double gain, double ph) {
    const double raw = gain * ph * 100.0;
    return std::isfinite(raw) && std::lround(raw) >= std::numeric_limits<std::int16_t>::min() &&
           std::lround(raw) <= std::numeric_limits<std::int16_t>::max();
}

bool SensorModel::setSolutionPh(double ph) {
    if (!readingFits(m_gain, ph))
        return false;
    m_solutionPh = ph;
    return true;
}

std::int16_t SensorModel::rawReading() const {
    // Raw reading in hundredths: gain 1.06 and pH 7.00 give round(742.0) = 742.
    return clampToRegister(std::lround(m_gain * m_solutionPh * 100.0));
}

// The sensor divides its raw reading by the range coefficient, so a calibration that writes the
// electrode's gain brings the reported pH to the solution's.
std::int16_t SensorModel::reportedPh() const {
    // With the default coefficient 100, raw 742 reports 742. After 106 is written, round(742 * 100
    // / 106) = 700, which is pH 7.00.
    return clampToRegister(std::lround(rawReading() * 100.0 / m_coefficient));
}

// Index 3 and any other index fall to default and read 0. readRegisters keeps the index range
// inside kRegisterCount before calling this.
std::uint16_t SensorModel::registerValue(int index) const {
    switch (index) {
    case 0:
        // The cast keeps the 16-bit two's complement pattern, so a reading of -1 goes on the line
        // as 0xFFFF.
        return static_cast<std::uint16_t>(reportedPh());
    case 1:
        return static_cast<std::uint16_t>(rawReading());
    case 2:
        return static_cast<std::uint16_t>(kTemperature);
    case 4:
        return static_cast<std::uint16_t>(m_coefficient);
    default:
        return 0;
    }
}

std::vector<std::uint8_t> SensorModel::handle(const RequestFrame &request) {
    if (!modbus::endsWithValidCrc(request.data(), request.size()))
        return {};
    const std::uint8_t station = request[0];
    const std::uint8_t function = request[1];

    // The address read reaches the sensor whatever its address, so a lost address can be found.
    if (station == kAddressReadStation && function == kAddressReadFunction) {
        std::vector<std::uint8_t> reply{m_address, kAddressReadFunction, 0x01, m_address};
        modbus::appendCrc(reply);
        return reply;
    }
    const bool broadcast = station == kBroadcast;
    if (!broadcast && station != m_address)
        return {};

    if (function == kWriteSingle)
        return writeRegister(request, broadcast);
    // A broadcast read or unknown function yields no reply rather than an exception.
    if (broadcast) // a broadcast is never answered, and only writes make sense there
        return {};
    if (function == kReadHolding || function == kReadInput)
        return readRegisters(request);
    return exception(function, kIllegalFunction);
}

std::vector<std::uint8_t> SensorModel::readRegisters(const RequestFrame &request) const {
    const int start = word(request[2], request[3]);
    const int count = word(request[4], request[5]);
    // Count is checked before range, so count 0 with an out-of-range start still gets exception 3.
    // Start 0 count 2 passes (0 + 2 <= 5) and replies with byte count 4 and four data bytes. Start
    // 4 count 2 gets exception 2.
    if (count < 1 || count > kMaxReadCount)
        return exception(request[1], kIllegalValue);
    if (start + count > kRegisterCount)
        return exception(request[1], kIllegalAddress);

    std::vector<std::uint8_t> reply{m_address, request[1], static_cast<std::uint8_t>(2 * count)};
    for (int index = start; index < start + count; ++index) {
        const std::uint16_t value = registerValue(index);
        reply.push_back(static_cast<std::uint8_t>(value >> 8));
        reply.push_back(static_cast<std::uint8_t>(value & 0xFF));
    }
    modbus::appendCrc(reply);
    return reply;
}

std::vector<std::uint8_t> SensorModel::writeRegister(const RequestFrame &request, bool broadcast) {
    const std::uint16_t target = word(request[2], request[3]);
    const std::uint16_t value = word(request[4], request[5]);
    std::vector<std::uint8_t> reply;

    if (target == kCoefficientRegister) {
        if (value == 0) // the reported pH is divided by it
            return broadcast ? reply : exception(kWriteSingle, kIllegalValue);
        m_coefficient = static_cast<std::int16_t>(value);
        // A successful coefficient write echoes the request unchanged.
        reply.assign(request.begin(), request.end());
    } else if (target == kAddressRegister) {
        // Only 1..kMaxAddress (35) is accepted; 0 or 36 gets exception 3, or silence for a
        // broadcast.
        if (value < 1 || value > kMaxAddress)
            return broadcast ? reply : exception(kWriteSingle, kIllegalValue);
        // From here on the sensor answers only requests to the new address.
        m_address = static_cast<std::uint8_t>(value);
        // The sensor confirms from its new address, not with the usual echo.
        reply = {m_address, kWriteSingle, 0x01, m_address};
        modbus::appendCrc(reply);
    } else {
        return broadcast ? reply : exception(kWriteSingle, kIllegalAddress);
    }
    // A broadcast write still takes effect; only its reply is suppressed.
    if (broadcast)
        reply.clear();
    return reply;
}

std::vector<std::uint8_t> SensorModel::exception(std::uint8_t function, std::uint8_t code) const {
    // Exception reply: address, function with the high bit set, code, then CRC, five bytes in all.
    std::vector<std::uint8_t> reply{m_address, static_cast<std::uint8_t>(function | 0x80), code};
    modbus::appendCrc(reply);
    return reply;
}

} // namespace sim
