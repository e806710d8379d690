#pragma once
// The virtual sensor as a Modbus TCP gateway: requests cut from the TCP stream by their MBAP
// header, and the gateway's answer to each from the RTU line behind it. Free of I/O.
#include <cstdint>
#include <optional>
#include <vector>

namespace sim {

class SensorBus;

struct MbapRequest {
    std::uint16_t transaction = 0;
    std::uint8_t unit = 0;
    std::vector<std::uint8_t> pdu;
};

// Takes the next whole request off the front of `stream`. nullopt while none is whole; `broken`
// is set when the stream holds no Modbus TCP frame (protocol id not 0, a length no frame has):
// a gateway then closes the connection.
std::optional<MbapRequest> takeMbapRequest(std::vector<std::uint8_t> &stream, bool &broken);

// The PDU a gateway answers with: the sensor's reply without station and CRC; exception 0x0B
// (target device failed to respond) when no station answered; exception 0x01 for a request no
// sensor understands (every request of the sensor's is 5 bytes of PDU).
std::vector<std::uint8_t> gatewayAnswer(SensorBus &bus, const MbapRequest &request);

} // namespace sim
