#pragma once
// What the transaction cycle keeps from one request to its reply: nothing ties a reply to its
// request but the request kind and the armed length.
#include <QString>
#include <cstdint>

// The pending request kind; the values are the ones the window has always recorded.
enum class RequestKind : std::int16_t {
    None = 0,
    Query = 1,
    ParameterRead = 2,
    ParameterWrite = 3,
    Address = 5,
};

struct TransactionState {
    // The CRC of the request last built. HiByte holds the LOW-order byte (frame byte 6, sent
    // first) and LoByte the HIGH-order byte (frame byte 7): the names are the reverse of the
    // content.
    std::uint8_t HiByte = 0;
    std::uint8_t LoByte = 0;
    QString CmdText;                         // hex text of the request last built
    RequestKind CmdType = RequestKind::None; // pending request kind
    std::int16_t RecLength = 0;              // expected reply length armed as the receive threshold
    std::int32_t EventCount = 0;             // serial events counted, shown in lblErrCounter
};
