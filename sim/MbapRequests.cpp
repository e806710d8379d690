/*
 * Cuts Modbus TCP requests from a client's byte stream, turns each into an RTU frame for the
 * sensor bus, then turns the bus's reply back into the PDU a gateway returns.
 */
#include "sim/MbapRequests.h"

#include "modbus/Crc16.h"
#include "modbus/Mbap.h"
#include "modbus/RequestFrame.h"
#include "sim/SensorBus.h"

namespace sim {

namespace {
constexpr std::uint8_t kIllegalFunction = 0x01;
constexpr std::uint8_t kTargetSilent = 0x0B;
constexpr std::size_t kSensorPdu = 5;
} // namespace

std::optional<MbapRequest> takeMbapRequest(std::vector<std::uint8_t> &stream, bool &broken) {
    broken = false;
    if (stream.size() < modbus::kMbapHeaderLength)
        return std::nullopt;
    const std::size_t protocol = std::size_t(stream[2] << 8 | stream[3]);
    const std::size_t length = std::size_t(stream[4] << 8 | stream[5]);
    // The length field counts the unit byte and the PDU, so a value under 2 leaves no function
    // code.
    if (protocol != 0 || length < 2 || length > modbus::kMaxMbapLength) {
        broken = true;
        return std::nullopt;
    }
    // Incomplete frame: the stream is left as is until more bytes arrive; for example, length 6
    // needs 12 bytes and gives a 5-byte PDU.
    if (stream.size() < 6 + length)
        return std::nullopt;
    MbapRequest r;
    r.transaction = std::uint16_t(stream[0] << 8 | stream[1]);
    r.unit = stream[6];
    r.pdu.assign(stream.begin() + 7, stream.begin() + std::ptrdiff_t(6 + length));
    stream.erase(stream.begin(), stream.begin() + std::ptrdiff_t(6 + length));
    return r;
}

std::vector<std::uint8_t> gatewayAnswer(SensorBus &bus, const MbapRequest &request) {
    const std::uint8_t function = request.pdu.at(0);
    if (request.pdu.size() != kSensorPdu)
        return {std::uint8_t(function | 0x80), kIllegalFunction};
    RequestFrame frame{};
    frame[0] = request.unit;
    for (std::size_t i = 0; i < kSensorPdu; ++i)
        frame[1 + i] = request.pdu[i];
    std::uint8_t hi = 0, lo = 0;
    modbus::completeFrame(frame, hi, lo);
    const std::vector<std::uint8_t> reply = bus.handle(frame);
    // A reply under 4 bytes cannot hold station, function and CRC; it is answered as a silent
    // station.
    if (reply.size() < 4)
        return {std::uint8_t(function | 0x80), kTargetSilent};
    return std::vector<std::uint8_t>(reply.begin() + 1, reply.end() - 2);
}

} // namespace sim
