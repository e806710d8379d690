#pragma once
// The window's own variables: the only state kept from one event to the next.
#include <QString>
#include <cstdint>

struct FormState {
    std::int16_t CommNum = 0;  // port number n of COMn
    std::int16_t CommRate = 0; // baud rate
    // The CRC of the request last built. HiByte holds the LOW-order byte (frame byte 6, sent
    // first) and LoByte the HIGH-order byte (frame byte 7): the names are the reverse of the
    // content.
    std::uint8_t HiByte = 0;
    std::uint8_t LoByte = 0;
    bool PortReady = false;   // a port has been chosen; polling ticks query only while true
    QString CmdText;          // hex text of the request last built
    std::int16_t CmdType = 0; // pending request kind: 1 query, 2 parameter read, 3 write, 5 address
    std::int16_t RecLength = 0;  // expected reply length armed as the receive threshold
    std::int32_t EventCount = 0; // serial events counted, shown in lblErrCounter
    std::int16_t ParamIndex = 0; // parameter row (0-2) that a read reply fills
};

// Request kinds as recorded in CmdType.
namespace cmdtype {
constexpr std::int16_t kNone = 0;
constexpr std::int16_t kQuery = 1;
constexpr std::int16_t kParameterRead = 2;
constexpr std::int16_t kParameterWrite = 3;
constexpr std::int16_t kAddress = 5;
} // namespace cmdtype
