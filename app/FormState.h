#pragma once
// The window's own variables: the only state kept from one event to the next. The part the
// transaction cycle owns (request kind, armed length, request text, CRC bytes, event count) comes
// from TransactionState.
#include "operations/TransactionState.h"
#include <cstdint>

struct FormState : TransactionState {
    std::int16_t CommNum = 0;    // port number n of COMn
    std::int16_t CommRate = 0;   // baud rate
    bool PortReady = false;      // a port has been chosen; polling ticks query only while true
    std::int16_t ParamIndex = 0; // parameter row (0-2) that a read reply fills
};
