#pragma once
// One request and its reply over a Transport: the request's CRC completed and sent, the bytes
// gathered until modbus::judgeReply decides (the expected length, or a well-formed exception
// reply) or the timeout passes. A reply may come in any number of pieces.
#include "serial/Transport.h"
#include "modbus/ReplyAcceptance.h"
#include "modbus/RequestFrame.h"
#include <cstdint>
#include <vector>

namespace master {

struct Exchange {
    // Ok when the reply was judged (see judgement); otherwise why the exchange ended without it.
    LineStatus status = LineStatus::Timeout;
    modbus::ReplyJudgement judgement; // Incomplete unless status is Ok
    std::vector<std::uint8_t> reply;  // the bytes received; once judged, cut at the reply's end
};

// timeoutMs runs from the moment the request has gone.
Exchange exchange(Transport &line, RequestFrame request, const modbus::ReplyExpectation &expected,
                  int timeoutMs);

} // namespace master
